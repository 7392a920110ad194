#!/usr/bin/env bash
# Fails when a co_await breaks one of the two rules that keep GCC 12's
# coroutines safe (it destroys some temporaries of a co_await's
# full-expression twice):
#   1. a co_await stands alone: as a statement (`co_await f(x);`, also as the
#      body of an if or a loop), as the initializer of a named variable
#      (`auto v = co_await f(x);`), assigned to one (`v = co_await f(x);`) or
#      returned (`co_return co_await f(x);`); never inside a condition, an
#      argument list or a larger expression;
#   2. nothing built inline from braces or a lambda is handed on inside a
#      co_await (`co_await f(T{1})`, `co_await run([&] { ... })`): name it first.
#
#   scripts/check_coroutines.sh [FILE|DIR...]  # default: src tests bench fuzz
#   scripts/check_coroutines.sh --cases FILE   # FILE's lines marked "// flagged"
#                                              # must be exactly the ones reported
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

cases=""
if [[ "${1:-}" == "--cases" ]]; then
    cases="$2"
    shift 2
    set -- "$cases"
fi
if (($# == 0)); then set -- "$root/src" "$root/tests" "$root/bench" "$root/fuzz"; fi

files=()
for arg in "$@"; do
    if [[ -d "$arg" ]]; then
        while IFS= read -r f; do files+=("$f"); done < <(find "$arg" \( -name '*.cpp' -o -name '*.hpp' \) | sort)
    else
        files+=("$arg")
    fi
done

# Prints "FILE:LINE: what" for each co_await that breaks a rule.
check() {
    ROOT="$root" perl -e '
use strict;
use warnings;

# The text without comments, string and character literals (each replaced by
# blanks, line breaks kept), so that only code is looked at.
sub code_only {
    my ($s) = @_;
    my $out = "";
    my $n = length $s;
    my $i = 0;
    while ($i < $n) {
        my $c = substr($s, $i, 1);
        my $two = substr($s, $i, 2);
        if ($two eq "//") {
            my $e = index($s, "\n", $i);
            $e = $n if $e < 0;
            $out .= " " x ($e - $i);
            $i = $e;
        } elsif ($two eq "/*") {
            my $e = index($s, "*/", $i + 2);
            $e = $e < 0 ? $n : $e + 2;
            (my $blank = substr($s, $i, $e - $i)) =~ s/[^\n]/ /g;
            $out .= $blank;
            $i = $e;
        } elsif ($c eq "R" && substr($s, $i) =~ /^R"([^(\s]*)\(/ && ($i == 0 || substr($s, $i - 1, 1) !~ /\w/)) {
            my $close = ")" . $1 . "\"";
            my $e = index($s, $close, $i);
            $e = $e < 0 ? $n : $e + length $close;
            (my $blank = substr($s, $i, $e - $i)) =~ s/[^\n]/ /g;
            $out .= "\"\"" . substr($blank, 2);
            $i = $e;
        } elsif ($c eq "\"" || ($c eq "\x27" && ($i == 0 || substr($s, $i - 1, 1) !~ /[0-9A-Fa-f]/))) {
            my $j = $i + 1;
            while ($j < $n && substr($s, $j, 1) ne $c && substr($s, $j, 1) ne "\n") {
                $j += substr($s, $j, 1) eq "\\" ? 2 : 1;
            }
            $j++ if $j < $n && substr($s, $j, 1) eq $c;
            $out .= $c . (" " x ($j - $i - 2)) . $c;
            $i = $j;
        } else {
            $out .= $c;
            $i++;
        }
    }
    return $out;
}

my %close_of = ("(" => ")", "[" => "]", "{" => "}");
my %open_of = (")" => "(", "]" => "[", "}" => "{");

# Where the statement that holds position $at starts, or -1 when $at sits
# inside parentheses or brackets (a condition, an argument list, ...).
sub statement_start {
    my ($s, $at) = @_;
    my $i = $at - 1;
    while ($i >= 0) {
        my $c = substr($s, $i, 1);
        if ($c eq ";" || $c eq "{" || $c eq "}") {
            return $i + 1;
        } elsif ($c eq ")" || $c eq "]") {
            my $depth = 0;
            for (; $i >= 0; $i--) {
                my $d = substr($s, $i, 1);
                $depth++ if $d eq $c;
                $depth-- if $d eq $open_of{$c};
                last if $depth == 0;
            }
        } elsif ($c eq "(" || $c eq "[") {
            return -1;
        }
        $i--;
    }
    return 0;
}

# Walks from $from with brackets balanced: the position of the first ";"
# outside them (with $stop eq ";"), or of the bracket that closes one opened
# before $from (with $stop eq "close"); -1 when there is none.
sub walk_to {
    my ($s, $from, $stop) = @_;
    my @stack;
    for (my $i = $from; $i < length $s; $i++) {
        my $c = substr($s, $i, 1);
        if (exists $close_of{$c}) {
            push @stack, $close_of{$c};
        } elsif (exists $open_of{$c}) {
            return $stop eq "close" ? $i : -1 unless @stack;
            return -1 unless pop(@stack) eq $c;
        } elsif ($c eq ";" && !@stack && $stop eq ";") {
            return $i;
        }
    }
    return -1;
}

# Where the statement that starts its rest at $from ends (its ";"), or -1.
sub statement_end { return walk_to($_[0], $_[1], ";"); }

# The length of the balanced group that opens at $i (the rest of $s when it
# never closes).
sub group_length {
    my ($s, $i) = @_;
    my $close = walk_to($s, $i + 1, "close");
    return $close < 0 ? length($s) - $i : $close - $i + 1;
}

# Whether $e is one postfix expression: a name or a parenthesized
# expression, then calls, subscripts and member accesses only.
sub single_operand {
    my ($e) = @_;
    $e =~ s/^\s+//;
    if ($e =~ /^(::)?\w+(::\w+)*/) {
        $e = substr($e, length $&);
    } elsif ($e =~ /^\(/) {
        $e = substr($e, group_length($e, 0));
    } else {
        return 0;
    }
    for (;;) {
        $e =~ s/^\s+//;
        last if $e eq "";
        if ($e =~ /^[(\[]/) {
            $e = substr($e, group_length($e, 0));
        } elsif ($e =~ /^(\.|->)\s*\w+/) {
            $e = substr($e, length $&);
        } elsif ($e =~ /^<[\w:\s,<>*&]*>\s*(?=\()/) {
            $e = substr($e, length $&);  # template arguments of a call
        } else {
            return 0;
        }
    }
    return 1;
}

# The statement without what only controls it: if/while/for heads, else, do,
# try, case and other labels.
sub strip_control {
    my ($p) = @_;
    for (;;) {
        $p =~ s/^\s+//;
        if ($p =~ /^(if|while|for|switch)\s*(constexpr\s*)?\(/) {
            my $open = length($&) - 1;
            $p = substr($p, $open + group_length($p, $open));
        } elsif ($p =~ /^(else|do|try)\b/) {
            $p = substr($p, length $&);
        } elsif ($p =~ /^(case\b[^;]*?[^:]|default\s*|\w+\s*):(?!:)/) {
            $p = substr($p, length $&);
        } else {
            return $p;
        }
    }
}

my $type = qr/(?:[\w:]+(?:<[\w:\s,<>*&]*>)?[\s*&]*)+/;
my $declaration = qr/^(?:$type\s+[*&]*\s*\w+|auto\s*&{0,2}\s*\[[\w\s,]*\])\s*=$/;
my $assignment = qr/^\w+(?:(?:\.|->)\w+)*\s*=$/;

for my $file (@ARGV) {
    open(my $fh, "<", $file) or die "$file: $!";
    local $/;
    my $code = code_only(<$fh>);
    close $fh;
    while ($code =~ /\bco_await\b/g) {
        my $at = $-[0];
        my $line = 1 + (substr($code, 0, $at) =~ tr/\n//);
        my $start = statement_start($code, $at);
        my $what;
        if ($start < 0) {
            $what = "co_await inside a condition, an argument list or brackets";
        } else {
            my $prefix = strip_control(substr($code, $start, $at - $start));
            $prefix =~ s/\s+/ /g;
            $prefix =~ s/^ | $//g;
            my $end = statement_end($code, $at + 8);
            my $operand = $end < 0 ? "" : substr($code, $at + 8, $end - $at - 8);
            if ($end < 0) {
                $what = "co_await without the end of its statement";
            } elsif ($prefix ne "" && $prefix ne "co_return" && $prefix !~ $declaration && $prefix !~ $assignment) {
                $what = "co_await inside a larger expression (after \"$prefix\")";
            } elsif ($operand =~ /\bco_await\b/ || !single_operand($operand)) {
                $what = "co_await inside a larger expression";
            } elsif ($operand =~ /\{/ || $operand =~ /[(,]\s*\[[^\]]*\]\s*[({]/) {
                $what = "a temporary from braces or a lambda handed on inside a co_await: name it first";
            }
        }
        (my $shown = $file) =~ s{^\Q$ENV{ROOT}\E/}{};
        print "$shown:$line: $what\n" if defined $what;
    }
}
' "$@"
}

if [[ -n "$cases" ]]; then
    # Each line of the cases file that is marked must be reported, and no other.
    want=$(grep -n '// flagged' "$cases" | cut -d: -f1 | sort -n)
    got=$(check "$cases" | cut -d: -f2 | sort -n -u)
    if [[ "$want" != "$got" ]]; then
        echo "coroutine check: cases marked \"// flagged\" on lines:" $want
        echo "coroutine check: lines it reported:" $got
        check "$cases"
        exit 1
    fi
    echo "coroutine check: it reports exactly the $(wc -w <<<"$want") marked cases of $cases"
    exit 0
fi

report=$(check "${files[@]}")
if [[ -n "$report" ]]; then
    echo "$report"
    exit 1
fi
echo "coroutines: every co_await in ${#files[@]} files stands alone and hands on only named values"
