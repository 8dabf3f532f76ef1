/* The program's one segment on Alpha: its code, its constants and the GOT,
   which in a static program holds only addresses known at link time and is
   read-only here. The default script would keep the GOT, even an empty one,
   in a writable segment of its own. The assembler's unwind tables (from the
   functions' .ent and .frame) are of no use to a program that never unwinds. */
SECTIONS
{
  . = SEGMENT_START("text-segment", 0x120000000) + SIZEOF_HEADERS;
  .text : { *(.text .text.*) *(.rodata .rodata.*) *(.got) }
  /DISCARD/ : { *(.eh_frame) }
}
