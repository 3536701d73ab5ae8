#!/usr/bin/env bash
# scripts/sample-skips on a ctest JUnit file made here: it counts the tests skipped for want of
# the samples and nothing else (a test skipped for another reason, a test that passed or failed
# with "no sample" in its output).
set -euo pipefail
script="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
case_xml() {  # name status skipped(0/1) output
  printf '\t<testcase name="%s" classname="%s" time="0.01" status="%s">\n' "$1" "$1" "$2"
  if [ "$3" = 1 ]; then printf '\t\t<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>\n'; fi
  printf '\t\t<system-out>[ RUN      ] %s\n%s\n</system-out>\n\t</testcase>\n' "$1" "$4"
}
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="(empty)" tests="5">\n'
  case_xml Samples.First notrun 1 'x.cc:1: Skipped
no sample folder
[  SKIPPED ] Samples.First (0 ms)'
  case_xml Other.Skipped notrun 1 'x.cc:2: Skipped
pxlib is not built here'
  case_xml Samples.Second notrun 1 'x.cc:3: Skipped
no sample folder at /nowhere'
  case_xml Plain.Passed run 0 'read no sample today'
  case_xml Plain.Failed fail 0 'x.cc:4: Failure
no sample here either'
  printf '</testsuite>\n'
} > "$dir/junit.xml"
got="$("$script" "$dir/junit.xml" --list)"
want="2
Samples.First
Samples.Second"
if [ "$got" != "$want" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$want" "$got" >&2
  exit 1
fi
empty="$("$script" /dev/null)"
[ "$empty" = 0 ] || { echo "an empty file counts $empty" >&2; exit 1; }
