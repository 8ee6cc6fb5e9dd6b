#!/usr/bin/perl
# cm_sample.pl - a BBS script for the sample BBS (examples/samplebbs/samplebbs.py).
#
# Qarn runs this script in the BBS folder, with no arguments and no standard input, whenever the
# folder is read (to post, with "post" and a post file's path: see post_from_file). It
#   1. reads the folder's settings file zodo_BBS.ini (section BASIC: URL, PROXY and the settings
#      of the dialog description below; section SAMPLE: the number of the last article it saw),
#   2. asks the board for the articles numbered above that one (URL + "board.txt?since=N"),
#      through the proxy in PROXY when there is one,
#   3. writes them as an article file (Shift_JIS) with the post definitions in front, and
#   4. records the number of the newest article in its settings, so the next run fetches only
#      what is new.
# What it prints appears in the mail client's status line, one line at a time.
#
# Core modules only (HTTP::Tiny, Encode), so any Perl 5.14 or later runs it.
# This file is Shift_JIS: Qarn copies the dialog description below into zodo_BBS.ini byte for
# byte, and every text there is Shift_JIS.
#
# The dialog description: Qarn shows these items in the folder's settings dialog and stores their
# values in section BASIC, where this script reads them.
#[DIALOG]
#URL=1
#_URL=掲示板のアドレス(&U) 例: http://127.0.0.1:8080/
#UPURL=1
#_UPURL=投稿先(&P) 空なら掲示板のアドレス + post.cgi
#L001=CAP,,取得のしかた
#L002=TD,MAXCOUNT,50
#L003=CAP,,1回に取得する記事数の上限 (上の欄)
#L004=R,FIRSTRUN=all,初回はすべての記事を取得する
#L005=R,FIRSTRUN=recent,初回は最新の10件だけ取得する
#L006=C,SHOWREF,返信先の記事番号を本文の先頭に書く
#L007=CAP,,HTTP の User-Agent\nL008=TS,AGENT,cm_sample.pl
#[/DIALOG]
use strict;
use warnings;
use Encode qw(decode encode);
use HTTP::Tiny;

$| = 1;  # each line reaches the status line as soon as it is printed

my $SETTINGS = 'zodo_BBS.ini';
my $STATE_SECTION = 'SAMPLE';  # this script's own section: LastNumber
my $RECENT = 10;               # articles taken on a first run with FIRSTRUN=recent

# The settings file as lines, and the values of its sections. Section and key names are compared
# without regard to letter case, as Qarn does.
sub read_settings {
    my %ini;
    my @lines;
    if (open my $in, '<:raw', $SETTINGS) {
        local $/;
        my $text = <$in>;
        close $in;
        @lines = split /\r\n|\r|\n/, $text;
    }
    my $section = '';
    for my $line (@lines) {
        (my $t = $line) =~ s/^\s+|\s+$//g;
        next if $t eq '' || $t =~ /^;/;
        if ($t =~ /^\[(.*)\]$/) {
            ($section = lc $1) =~ s/^\s+|\s+$//g;
        } elsif ($t =~ /^([^=]*)=(.*)$/) {
            my ($k, $v) = (lc $1, $2);
            $k =~ s/\s+$//;
            $v =~ s/^\s+//;
            $ini{$section}{$k} = $v unless exists $ini{$section}{$k};
        }
    }
    return (\%ini, \@lines);
}

sub trim { (my $t = $_[0]) =~ s/^\s+|\s+$//g; return $t }

# Sets one key and rewrites the file: every other line stays as it was. Written to a new file
# and renamed, so the file is never left half written.
sub write_setting {
    my ($lines, $section, $key, $value) = @_;
    my @out;
    my ($in_section, $done, $seen_section) = (0, 0, 0);
    for my $line (@$lines) {
        (my $t = $line) =~ s/^\s+|\s+$//g;
        if ($t =~ /^\[(.*)\]$/) {
            if ($in_section && !$done) { push @out, "$key=$value"; $done = 1; }
            (my $name = $1) =~ s/^\s+|\s+$//g;
            $in_section = lc $name eq lc $section;
            $seen_section ||= $in_section;
        } elsif ($in_section && !$done && $t =~ /^([^=]*)=/ && lc(trim($1)) eq lc $key) {
            push @out, "$key=$value";
            $done = 1;
            next;
        }
        push @out, $line;
    }
    if (!$done) {
        push @out, "[$section]" unless $seen_section;
        push @out, "$key=$value";
    }
    @$lines = @out;
    my $tmp = "$SETTINGS.tmp";
    open my $fh, '>:raw', $tmp or die "cannot write $tmp: $!\n";
    print $fh join('', map { "$_\r\n" } @out);
    close $fh or die "cannot write $tmp: $!\n";
    rename $tmp, $SETTINGS or die "cannot replace $SETTINGS: $!\n";
}

# PROXY holds what Qarn uses itself: "host:port", or the system's proxy text, which may be a
# list such as "http=host:port;https=host:port". HTTP::Tiny wants "http://host:port/".
sub proxy_url {
    my ($proxy) = @_;
    return undef unless defined $proxy && $proxy ne '';
    if ($proxy =~ /=/) {
        my ($http) = grep { /^http=/i } split /;/, $proxy;
        return undef unless defined $http;
        ($proxy = $http) =~ s/^http=//i;
    }
    $proxy =~ s{^\w+://}{};
    $proxy =~ s{/.*$}{};
    return undef if $proxy eq '' || $proxy =~ /^:/;
    return "http://$proxy/";
}

# The board's posts in its text form (UTF-8): "No:", "Parent:", "Date:", "Name:", "Mail:" and
# "Title:" lines, an empty line, the body and a line "----".
sub parse_board {
    my ($text) = @_;
    my (@posts, %post, @body);
    my $in_body = 0;
    for my $line (split /\r?\n/, $text) {
        if ($line eq '----') {
            push @posts, { %post, body => [@body] } if exists $post{no};
            (%post, @body) = ();
            $in_body = 0;
        } elsif ($in_body) {
            push @body, $line;
        } elsif ($line eq '') {
            $in_body = 1;
        } elsif ($line =~ /^(\w+): ?(.*)$/) {
            $post{lc $1} = $2;
        }
    }
    return @posts;
}

sub sjis { return encode('cp932', decode('UTF-8', $_[0]), sub { '?' }) }

# One article in the article file's form: field lines, "M", the body, ".".
sub article_lines {
    my ($post, $showref) = @_;
    my ($date, $time) = split ' ', ($post->{date} // '');
    my $parent = ($post->{parent} // '') =~ /^\d+$/ ? $post->{parent} : '*';
    my @lines = (
        'T ' . sjis($post->{title} // ''),
        'N ' . sjis($post->{name} // ''),
        'E ' . ($post->{mail} // ''),
        "S $post->{no},$parent," . ($date // '00/01/01') . ',' . ($time // '00:00'),
        'M',
    );
    push @lines, ">>$parent" if $showref && $parent ne '*';
    # A line "." alone would end the body early.
    push @lines, map { $_ eq '.' ? '. ' : sjis($_) } @{ $post->{body} };
    push @lines, '.';
    return @lines;
}

# A post run: when the folder's post definitions name "$SCRIPT" (POSTBYSCRIPT=1 below), Qarn
# starts the script as "cm_sample.pl post <post file>". The post file is UTF-8 with CR LF: header
# lines ("Subject: ", "Name: ", "Mail: ", "Ref: " and the folder's settings), an empty line and
# the body. Exit code 0 tells Qarn the post is done; anything else keeps it as unsent, with the
# last line printed as the reason.
sub post_from_file {
    my ($http, $address, $path) = @_;
    my $text;
    if (open my $in, '<:raw', $path) {
        local $/;
        $text = <$in>;
        close $in;
    } else {
        print "投稿ファイルを読めません: $!\n";
        return 1;
    }
    $text = decode('UTF-8', $text);
    my ($head, $body) = split /\r\n\r\n/, $text, 2;
    my %h;
    for (split /\r\n/, $head) { $h{lc $1} = $2 if /^([^:]+): ?(.*)$/ }
    my $ref = $h{ref} // '';
    my %form = (mode => $ref eq '' ? 'new' : 'reply', subject => $h{subject} // '', name => $h{name} // '',
                email => $h{mail} // '', body => $body // '');
    $form{ref} = $ref if $ref ne '';
    # The sample board takes Shift_JIS forms: a character Shift_JIS lacks goes as "&#N;".
    # Form-encoded here: HTTP::Tiny's own form encoding would write UTF-8.
    my $content = join '&', map {
        (my $v = encode('cp932', $form{$_}, sub { sprintf '&#%d;', $_[0] })) =~ s/([^A-Za-z0-9 ])/sprintf '%%%02X', ord $1/ge;
        $v =~ tr/ /+/;
        "$_=$v";
    } sort keys %form;
    print "投稿中: $address\n";
    my $res = $http->request('POST', $address,
                             { headers => { 'Content-Type' => 'application/x-www-form-urlencoded' }, content => $content });
    # The board answers a post it took with a redirection to its page.
    if ($res->{status} >= 200 && $res->{status} < 400) {
        print "投稿しました\n";
        return 0;
    }
    my $why = $res->{status} == 599 ? $res->{content} : "$res->{status} $res->{reason}";
    $why =~ s/\s+$//;
    print "投稿できません: $why\n";
    return 1;
}

my ($ini, $lines) = read_settings();
my $basic = $ini->{basic} // {};
my $url = $basic->{url} // '';
if ($url !~ m{^http://[^/]+}i) {
    print "URL が設定されていません (http://...)\n";
    exit 1;
}
(my $base = $url) =~ s{^(http://[^/]+)(/.*)?$}{ $1 . (defined $2 ? $2 : '/') }ie;
$base =~ s{[^/]*$}{};  # "http://host/read.cgi" and "http://host/" both give "http://host/"

my $last = $ini->{lc $STATE_SECTION}{lastnumber};
my $first_run = !defined $last || $last !~ /^\d+$/;
$last = 0 if $first_run;
my $max = ($basic->{maxcount} // '') =~ /^\d+$/ && $basic->{maxcount} > 0 ? $basic->{maxcount} : 50;
my $agent = ($basic->{agent} // '') ne '' ? $basic->{agent} : 'cm_sample.pl';
my $proxy = proxy_url($basic->{proxy});

my $http = HTTP::Tiny->new(agent => $agent, timeout => 60,
                           proxy => $proxy, http_proxy => $proxy, no_proxy => []);
if (@ARGV && $ARGV[0] eq 'post') {
    my $address = ($basic->{upurl} // '') ne '' ? $basic->{upurl} : "${base}post.cgi";
    exit post_from_file($http, $address, $ARGV[1] // '');
}
print "取得中: ${base}board.txt" . ($proxy ? " (proxy $proxy)" : '') . "\n";
my $res = $http->get("${base}board.txt?since=$last");
if (!$res->{success}) {
    my $why = $res->{status} == 599 ? $res->{content} : "$res->{status} $res->{reason}";
    $why =~ s/\s+$//;
    print "取得できません: $why\n";
    exit 1;
}

my @posts = grep { $_->{no} =~ /^\d+$/ && $_->{no} > $last } parse_board($res->{content});
@posts = sort { $a->{no} <=> $b->{no} } @posts;
@posts = @posts[-$RECENT .. -1] if $first_run && ($basic->{firstrun} // '') eq 'recent' && @posts > $RECENT;
@posts = @posts[0 .. $max - 1] if @posts > $max;  # the oldest first; the rest comes next time

# The post definitions go into every article file, even one without articles, so that a reply
# can be sent as soon as the folder has been read once. Item 2 "post" (not "$C"): posts go to
# UPURL, or to URL when UPURL is empty.
# With POSTBYSCRIPT=1 in section BASIC, the script posts itself (post_from_file above).
my @out = ($basic->{postbyscript} // '') eq '1' ? ('#P:new,$SCRIPT,""', '#F:reply,$SCRIPT,""') : (
    '#P:new,post,"mode=new&subject=$T&name=$N&email=$E&body=$M"',
    '#F:reply,post,"mode=reply&ref=$Sr&subject=$T&name=$N&email=$E&body=$M"',
);
push @out, article_lines($_, $basic->{showref}) for @posts;

# A file of its own for each run: an article file that Qarn has not taken yet is never
# overwritten. Written under another name first, so Qarn never sees half of it.
my $name = sprintf 'sample_%06d.cm$', @posts ? $posts[-1]{no} : $last;
for (my $n = 2; -e $name; ++$n) {
    $name = sprintf 'sample_%06d_%d.cm$', @posts ? $posts[-1]{no} : $last, $n;
}
open my $fh, '>:raw', "$name.tmp" or die "cannot write $name.tmp: $!\n";
print $fh join('', map { "$_\r\n" } @out);
close $fh or die "cannot write $name.tmp: $!\n";
rename "$name.tmp", $name or die "cannot rename $name.tmp: $!\n";

# UPURL empty: the board takes its posts at post.cgi beside the pages.
write_setting($lines, 'BASIC', 'UPURL', "${base}post.cgi") if ($basic->{upurl} // '') eq '';
write_setting($lines, $STATE_SECTION, 'LastNumber', $posts[-1]{no}) if @posts;
print scalar(@posts) . " 件の新しい記事\n";
exit 0;
