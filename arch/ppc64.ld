/* The layout of hello on ppc64 (ELFv1), in place of the linker's own: one
   segment, read and execute, as on every other processor. The function
   descriptors (.opd, the entry point's among them) come from the compiler
   marked writable, for a loader that relocates them; no loader relocates a
   static program at a fixed address, but the linker's own layout would give
   them a writable segment of their own. Writable data could not live in
   this segment, so any fails the link. */
PHDRS
{
  text PT_LOAD FILEHDR PHDRS FLAGS(5); /* PF_R | PF_X */
  /* The objects carry no .note.GNU-stack: the stack is said not executable here. */
  stack PT_GNU_STACK FLAGS(6); /* PF_R | PF_W */
}

SECTIONS
{
  . = SEGMENT_START("text-segment", 0x10000000) + SIZEOF_HEADERS;
  .text : { *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.*) }
  .opd : { KEEP (*(.opd)) }
  .data : { *(.data .data.* .sdata .sdata.* .toc .got .bss .bss.* .sbss .sbss.* COMMON) }
  ASSERT(SIZEOF(.data) == 0, "hello: writable data, which a segment of code cannot hold")
}
