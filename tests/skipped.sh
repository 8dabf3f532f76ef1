#!/bin/sh
# Run by ctest after the tests (CTestCustom.cmake): lists the cases that
# skipped, and why, one line each, then how many each reason kept from
# running. Prints nothing when none did. A summary that cannot be written
# fails the test run: awk exits non-zero where its output fails.
#   sh skipped.sh LOG
log=$1
[ -f "$log" ] || exit 0
uid=$(id -u)
LC_ALL=C sort "$log" | LC_ALL=C awk -v uid="$uid" '
  /^[ \t\r]*$/ { next }
  {
    cases[++count] = $0
    reason = ""
    if (match($0, /^[^:]*: /))
      reason = substr($0, RLENGTH + 1)
    if (!(reason in seen))
      reasons[++kinds] = reason
    seen[reason]++
    # Whatever a normal user is refused here, root may well be allowed.
    if (uid != 0 && $0 ~ /needs root|as root|Operation not permitted|Permission denied/)
      for_root++
  }
  END {
    if (count == 0)
      exit
    if (count == 1)
      print "hello: 1 test case skipped, so the suite did not check it here:"
    else
      print "hello: " count " test cases skipped, so the suite did not check these here:"
    for (i = 1; i <= count; i++)
      print "  " cases[i]
    print "hello: the reasons, each with how many cases it kept from running:"
    for (i = 1; i <= kinds; i++)
      print "  " seen[reasons[i]] ": " reasons[i]
    if (for_root == 1 && count == 1)
      print "hello: a normal user may not run it here: run as root to include it"
    else if (for_root == count)
      print "hello: a normal user may not run these here: run as root to include them"
    else if (for_root > 0)
      print "hello: a normal user may not run " for_root " of these here: run as root to include them"
  }'
