#!/bin/sh
# Writes the inputs of bench/peers.sh into DIR: each of the program's six
# scripts and what its peer runs for the same work.
#   empty.xml                  an empty program        (peer: lua5.4 -e '')
#   oneline.xml   oneline.lua  one report line, 'ok'   (peer: the Lua line printing it)
#   loop.xml      loop.lua     10,000,000 passes of s := s + i mod 7, the sum reported
#   tasks.xml     build.xml    2,000 tasks, each depending on the one before, each reporting a line
#   load.xml                   5 MB: 80,000 report lines in a ConditionalBlock that never runs
#                              (peer: xmllint --noout)
#   expressions.xml            5 MB: 12,000 rounds of five commands whose attributes hold
#                              concatenations, calls of Format, IntToStr and others with several
#                              arguments, comparisons, member access and Boolean conditions, in a
#                              ConditionalBlock that never runs (peer: xmllint --noout)
set -eu
dir=${1:?usage: peer-inputs.sh DIR}
mkdir -p "$dir"
open="<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' xmlns:r='urn:schemas-qel-quorling-report'>"

printf '%s\n<Block/>\n</p:Program>\n' "$open" > "$dir/empty.xml"
printf '%s\n<Block>\n<r:Reporter.Information Text="%sok%s"/>\n</Block>\n</p:Program>\n' "$open" "'" "'" > "$dir/oneline.xml"
printf "print('ok')\n" > "$dir/oneline.lua"

cat > "$dir/loop.xml" <<XML
$open
<Variables><Variable Identifier='s' Type='Int64' Init='0'/></Variables>
<Block>
  <ForLoop Indexer='i' From='1' To='10000000'><Execute Statement='s := s + i mod 7'/></ForLoop>
  <r:Reporter.Information Text="Format('%d', s)"/>
</Block>
</p:Program>
XML
printf 'local s = 0\nfor i = 1, 1e7 do s = s + i %% 7 end\nprint(s)\n' > "$dir/loop.lua"

awk -v open="$open" 'BEGIN {
    n = 2000
    print open
    print "<Procedures>"
    for (i = 1; i <= n; i++) {
        printf "  <Task Identifier=\"T%d\">", i
        if (i > 1) printf "<Init><Task.AddDependency Task=\"T%d\"/></Init>", i - 1
        printf "<Block><r:Reporter.Information Text=\"%cTask %d%c\"/></Block></Task>\n", 39, i, 39
    }
    print "</Procedures>"
    printf "<Block><ExecuteTasks><Task Identifier=\"T%d\"/></ExecuteTasks></Block>\n", n
    print "</p:Program>"
}' > "$dir/tasks.xml"
awk 'BEGIN {
    n = 2000
    print "<project name=\"chain\" default=\"t" n "\">"
    for (i = 1; i <= n; i++) {
        printf "  <target name=\"t%d\"", i
        if (i > 1) printf " depends=\"t%d\"", i - 1
        printf "><echo message=\"Task %d\"/></target>\n", i
    }
    print "</project>"
}' > "$dir/build.xml"

awk -v open="$open" 'BEGIN {
    print open
    print "<Block>"
    print "<ConditionalBlock Expression=\"1 = 2\">"
    for (i = 1; i <= 80000; i++)
        printf "  <r:Reporter.Information Text=\"%cReport line %05d never runs%c\"/>\n", 39, i, 39
    print "</ConditionalBlock>"
    print "</Block>"
    print "</p:Program>"
}' > "$dir/load.xml"

awk -v open="$open" -v q="'" 'BEGIN {
    print open
    print "<Variables>"
    print "  <Variable Identifier=\"L\" Type=\"TStringList\"/>"
    print "  <Variable Identifier=\"I\" Type=\"Integer\" Init=\"0\"/>"
    print "  <Variable Identifier=\"N\" Type=\"Int64\" Init=\"0\"/>"
    print "  <Variable Identifier=\"S\" Type=\"string\" Init=\"" q q "\"/>"
    print "  <Variable Identifier=\"B\" Type=\"Boolean\" Init=\"False\"/>"
    print "</Variables>"
    print "<Block>"
    print "<ConditionalBlock Expression=\"1 = 2\">"
    for (k = 1; k <= 12000; k++) {
        printf "  <r:Reporter.Information Text=\"%sLine %d: %s + IntToStr(I + %d) + %s of %s + S\"/>\n", q, k, q, k, q, q
        printf "  <r:Reporter.Error Text=\"Format(%s%%d of %%d: %%s (%d)%s, I, L.Count, L.Strings[I mod %d])\"/>\n", q, k, q, k % 7 + 2
        printf "  <ConditionalBlock Expression=\"(I &gt; %d) and (S &lt;&gt; %s%s) or not B\">", k, q, q
        printf "<Execute Statement=\"N := N + I * %d\"/></ConditionalBlock>\n", k % 97 + 1
        printf "  <Execute Statement=\"S := Copy(S, 1, %d) + UpperCase(L.Names[0]) + IfElse(N &gt;= %d, %shigh%s, %slow%s)\"/>\n", k % 13 + 1, k, q, q, q, q
    }
    print "</ConditionalBlock>"
    print "</Block>"
    print "</p:Program>"
}' > "$dir/expressions.xml"
