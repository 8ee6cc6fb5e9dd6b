#!/usr/bin/perl
# cm_jbbs.pl - a BBS script for したらば-style boards: https://host/CATEGORY/NUMBER/
#
# Qarn runs this script in the BBS folder, with no arguments and no standard input, whenever the
# folder is read (to post, with "post" and a post file's path: see post_run). It
#   1. reads the folder's settings file zodo_BBS.ini (section BASIC: URL, PROXY and the settings
#      of the dialog description below) and its own state file jbbs_state.txt (below),
#   2. asks the board for its thread list (CATEGORY/NUMBER/subject.txt, EUC-JP lines
#      "KEY.cgi,TITLE(COUNT)", most recently written first),
#   3. for each of the first THREADS threads that has responses it has not seen, asks for them
#      only (bbs/rawmode.cgi/CATEGORY/NUMBER/KEY/N-, EUC-JP lines
#      "NUMBER<>NAME<>MAIL<>DATE<>BODY<>TITLE<>ID"),
#   4. writes them as one article file: Shift_JIS, or UTF-8 with the byte-order mark when a
#      character of the run's articles has no Shift_JIS code (JIS X 0212 characters of the
#      board's EUC-JP, an emoji sent as "&#128512;"),
#   5. and then its state.
#
# Articles: the status number of response N of thread KEY is "KEY-N"; every response answers
# "KEY-1", so the mail client shows one mail thread per board thread, and a reply's Ref (the
# number handed back in the post file) names the thread and the response. The first body line
# holds the response's number, its date and its ID as the board shows them.
#
# State: jbbs_state.txt in the BBS folder (UTF-8, written whole: new file, then rename). Its
# first line names the board; then one line per thread followed, "t KEY LAST TITLE" (LAST: the
# highest response number delivered), or "g KEY LAST TITLE" for a thread that fell off the
# board (said once, then no longer read). Delete the file to read the board afresh.
#
# Posting: the post definitions name "$SCRIPT", so Qarn starts "cm_jbbs.pl post <post file>"
# for a post; the script sends the board's form (EUC-JP) to bbs/write.cgi and exits 0 when the
# board answers "書きこみました", 1 with the reason last otherwise.
#
# What it prints appears in the mail client's status line, one line at a time (Shift_JIS).
# Perl 5.14 or later with core modules; https needs IO::Socket::SSL and Net::SSLeay. The board's
# certificate is always checked (against SSL_CERT_FILE when set, else the system's authorities).
# This file is Shift_JIS: Qarn copies the dialog description below into zodo_BBS.ini byte for
# byte, and every text there is Shift_JIS.
#
#[DIALOG]
#URL=1
#_URL=掲示板のアドレス(&U) 例: https://jbbs.example.jp/game/12345/
#L001=CAP,,読み込み
#L002=CAP,,追いかけるスレッドの数 (書き込みの新しい順に)
#L003=TD,THREADS,20
#L004=CAP,,新しいスレッドを初めて読むときのレスの数 (最新から)
#L005=TD,FIRSTCOUNT,50
#L006=CAP,,書き込み
#L007=CAP,,名前 (空なら掲示板の名無し)
#L008=TS,POSTNAME,
#L009=CAP,,メール
#L010=TS,POSTMAIL,
#L011=C,SAGE,sage で書き込む (スレッドを上げない)
#L012=C,NOANCHOR,返信の本文の先頭に返信先のレス番号 (>>N) を書かない
#[/DIALOG]
use strict;
use warnings;
use Encode qw(decode encode);
use HTTP::Tiny;

$| = 1;  # each line reaches the status line as soon as it is printed

my $SETTINGS = 'zodo_BBS.ini';
my $STATE = 'jbbs_state.txt';
my $AGENT = 'cm_jbbs.pl';

# Japanese texts of this file are Shift_JIS bytes: u() makes them text.
sub u { return decode('cp932', $_[0]) }

# One status line, Shift_JIS (a character it lacks as "?").
sub status {
    (my $t = join '', @_) =~ s/[\r\n]+/ /g;
    print encode('cp932', $t, sub { '?' }), "\n";
}

# ---- settings ----

# The values of the settings file's sections; names compared without regard to letter case.
sub read_settings {
    my %ini;
    open my $in, '<:raw', $SETTINGS or return \%ini;
    local $/;
    my $text = <$in>;
    close $in;
    my $section = '';
    for my $line (split /\r\n|\r|\n/, $text) {
        (my $t = $line) =~ s/^\s+|\s+$//g;
        next if $t eq '' || $t =~ /^;/;
        if ($t =~ /^\[(.*)\]$/) {
            ($section = lc $1) =~ s/^\s+|\s+$//g;
        } elsif ($t =~ /^([^=]*)=(.*)$/) {
            my ($k, $v) = (lc $1, $2);
            $k =~ s/\s+$//;
            $v =~ s/^\s+//;
            $ini{$section}{$k} = u($v) unless exists $ini{$section}{$k};
        }
    }
    return \%ini;
}

# PROXY holds what Qarn uses itself: "host:port", or the system's proxy text, which may be a
# list such as "http=host:port;https=host:port". HTTP::Tiny wants "http://host:port/".
sub proxy_url {
    my ($proxy, $scheme) = @_;
    return undef unless defined $proxy && $proxy ne '';
    if ($proxy =~ /=/) {
        my ($entry) = grep { /^\Q$scheme\E=/i } split /;/, $proxy;
        return undef unless defined $entry;
        ($proxy = $entry) =~ s/^[^=]*=//;
    }
    $proxy =~ s{^\w+://}{};
    $proxy =~ s{/.*$}{};
    return undef if $proxy eq '' || $proxy =~ /^:/;
    return "http://$proxy/";
}

# The board's address: (origin, category, number), from "https://host/CATEGORY/NUMBER/" or an
# address of one of its pages ("https://host/bbs/read.cgi/CATEGORY/NUMBER/KEY/").
sub board_of {
    my ($url) = @_;
    return () unless defined $url && $url =~ m{^\s*(https?)://([^/?#\s]+)(/[^?#\s]*)?}i;
    my ($scheme, $host, $path) = (lc $1, $2, $3 // '/');
    my @p = grep { $_ ne '' } split m{/}, $path;
    splice @p, 0, 2 if @p >= 2 && $p[0] eq 'bbs' && $p[1] =~ /^(?:read|rawmode)\.cgi$/;
    return () unless @p >= 2 && $p[0] =~ /^[A-Za-z0-9_-]+$/ && $p[1] =~ /^\d+$/;
    return ("$scheme://$host", $p[0], $p[1]);
}

# ---- the board's EUC-JP ----
# As Windows browsers speak it: a double byte is a JIS row and cell, read as Windows' Shift_JIS
# reads that row and cell (so the NEC specials and the IBM extensions come through), "0x8E X" a
# half-width katakana, "0x8F X Y" a JIS X 0212 character.

sub euc_to_sjis {
    my ($c1, $c2) = @_;
    my ($row, $cell) = ($c1 - 0xA0, $c2 - 0xA0);
    my $lead = int(($row + 1) / 2) + ($row <= 62 ? 0x80 : 0xC0);
    my $trail = $row % 2 ? $cell + ($cell <= 63 ? 0x3F : 0x40) : $cell + 0x9E;
    return pack 'C2', $lead, $trail;
}

sub sjis_to_euc {
    my ($lead, $trail) = @_;
    my $row = ($lead < 0xA0 ? $lead - 0x81 : $lead - 0xC1) * 2 + 1;
    my $cell;
    if ($trail >= 0x9F) {
        ($row, $cell) = ($row + 1, $trail - 0x9E);
    } else {
        $cell = $trail < 0x7F ? $trail - 0x3F : $trail - 0x40;
    }
    return undef unless $row >= 1 && $row <= 94 && $cell >= 1 && $cell <= 94;
    return pack 'C2', $row + 0xA0, $cell + 0xA0;
}

sub try_decode {
    my ($charset, $bytes) = @_;
    return eval { decode($charset, $bytes, Encode::FB_CROAK) };
}

# Bytes the board sent, as text; what cannot be read becomes U+FFFD, the rest is kept.
sub decode_euc {
    my ($bytes) = @_;
    my $out = '';
    while ($bytes =~ /\G(?:([\x00-\x7F]+)|\x8E([\xA1-\xDF])|(\x8F[\xA1-\xFE][\xA1-\xFE])|([\xA1-\xFE])([\xA1-\xFE])|[\x80-\xFF])/gc) {
        if (defined $1) {
            $out .= $1;
        } elsif (defined $2) {
            $out .= decode('cp932', $2);
        } elsif (defined $3) {
            $out .= try_decode('euc-jp', $3) // "\x{FFFD}";
        } elsif (defined $4) {
            $out .= try_decode('cp932', euc_to_sjis(ord $4, ord $5)) // try_decode('euc-jp', "$4$5") // "\x{FFFD}";
        } else {
            $out .= "\x{FFFD}";
        }
    }
    return $out;
}

# Text for the board's form: a character its EUC-JP lacks as "&#N;", as browsers send it.
sub encode_euc {
    my ($text) = @_;
    my $out = '';
    for my $ch (split //, $text) {
        my $code = ord $ch;
        if ($code < 0x80) {
            $out .= $ch;
            next;
        }
        my $s = eval { encode('cp932', $ch, Encode::FB_CROAK) };
        if (defined $s && length $s == 1) {
            $out .= "\x8E$s";
            next;
        }
        my $e = defined $s && length $s == 2 ? sjis_to_euc(unpack 'C2', $s) : undef;
        if (!defined $e) {
            $e = eval { encode('euc-jp', $ch, Encode::FB_CROAK) };
            $e = undef if defined $e && $e !~ /^(?:\x8F)?[\xA1-\xFE]{2}$/;
        }
        $out .= $e // "&#$code;";
    }
    return $out;
}

# ---- the board's text ----

my %ENTITY = (lt => '<', gt => '>', amp => '&', quot => '"', apos => "'", nbsp => ' ');

# Entities decoded once, leniently: a reference that names no character stays as it is.
sub decode_entities {
    my ($t) = @_;
    $t =~ s{&(?:\#([0-9]{1,8})|\#[xX]([0-9A-Fa-f]{1,6})|(lt|gt|amp|quot|apos|nbsp)\b);?}{
        my $whole = $&;
        if (defined $3) {
            $ENTITY{lc $3};
        } else {
            my $n = defined $1 ? $1 + 0 : hex $2;
            ($n >= 0x20 || $n == 9 || $n == 10) && $n <= 0x10FFFF && !($n >= 0xD800 && $n <= 0xDFFF) && $n != 0x7F
                ? chr $n : $whole;
        }
    }gie;
    return $t;
}

# A body: "<br>" a line break, other tags gone, entities decoded.
sub body_text {
    my ($b) = @_;
    $b =~ s/<br\s*\/?>/\n/gi;
    $b =~ s/<[^<>]*>//g;
    $b = decode_entities($b);
    $b =~ s/\r\n?/\n/g;
    $b =~ s/[\x00-\x08\x0B-\x1F\x7F]//g;
    $b =~ s/\n+\z//;
    return $b;
}

# A one-line field (title, name, mail): tags gone, entities decoded, no line breaks.
sub line_text {
    my ($t) = @_;
    $t =~ s/<[^<>]*>//g;
    $t = decode_entities($t);
    $t =~ s/[\x00-\x1F\x7F]+/ /g;
    $t =~ s/^\s+|\s+$//g;
    return $t;
}

# The thread list: [{key, title, count}] in the board's order, each thread once (real lists
# repeat their first thread at the end); undef when it is not a thread list.
sub parse_list {
    my ($bytes) = @_;
    return [] if $bytes eq '';
    return undef if $bytes =~ /^\s*</;  # an HTML page (maintenance, an error) in its place
    my (@threads, %seen);
    for my $line (split /\n/, decode_euc($bytes)) {
        $line =~ s/\r$//;
        next unless $line =~ /^(\d+)\.cgi,(.*)\((\d+)\)\s*$/;
        next if $seen{$1}++;
        push @threads, { key => $1, title => line_text($2), count => $3 };
    }
    return @threads ? \@threads : undef;
}

# The responses of a rawmode answer: [{no, name, mail, date, body, title, id}]; undef when no
# line is one.
sub parse_responses {
    my ($bytes) = @_;
    return [] if $bytes eq '';
    my @responses;
    for my $line (split /\n/, decode_euc($bytes)) {
        $line =~ s/\r$//;
        my @f = split /<>/, $line, -1;
        next unless @f >= 5 && $f[0] =~ /^\d+$/;
        push @responses, { no => $f[0] + 0, name => line_text($f[1]), mail => line_text($f[2]), date => line_text($f[3]),
                           body => body_text($f[4]), title => line_text($f[5] // ''), id => line_text($f[6] // '') };
    }
    return @responses ? \@responses : undef;
}

# "2026/12/13(日) 19:18:26" as the status line's date and time; a date that cannot be read
# gives the time of this run (Japan time).
sub status_date {
    my ($date) = @_;
    if ($date =~ m{(\d{2,4})/(\d{1,2})/(\d{1,2})\D+?(\d{1,2}):(\d{2})}) {
        return sprintf '%02d/%02d/%02d,%02d:%02d', $1 % 100, $2, $3, $4, $5
            if $2 >= 1 && $2 <= 12 && $3 >= 1 && $3 <= 31 && $4 < 24 && $5 < 60;
    }
    my @t = gmtime(time + 9 * 3600);
    return sprintf '%02d/%02d/%02d,%02d:%02d', $t[5] % 100, $t[4] + 1, $t[3], $t[2], $t[1];
}

# One article in the article file's form (text; encoded when the file is written).
sub article_lines {
    my ($key, $title, $r) = @_;
    (my $mail = $r->{mail}) =~ s/[<>\s]//g;
    my $head = "[$r->{no}] $r->{date}" . ($r->{id} ne '' ? " ID:$r->{id}" : '');
    my @lines = (
        "T $title",
        "N $r->{name}",
        "E $mail",
        "S $key-$r->{no}," . ($r->{no} == 1 ? '*' : "$key-1") . ',' . status_date($r->{date}),
        'M',
        $head,
        '',
    );
    # A line "." alone would end the body early.
    push @lines, map { $_ eq '.' ? '. ' : $_ } split /\n/, $r->{body}, -1;
    push @lines, '.';
    return @lines;
}

# ---- state ----

sub read_state {
    my ($board) = @_;
    my %state = (threads => {});
    open my $in, '<:raw', $STATE or return \%state;
    local $/;
    my $text = decode('UTF-8', scalar <$in> // '');
    close $in;
    my @lines = split /\r?\n/, $text;
    my $head = shift(@lines) // '';
    if ($head ne "board $board") {
        $state{moved} = 1;
        return \%state;
    }
    for (@lines) {
        next unless /^([tg]) (\d+) (\d+) ?(.*)$/;
        $state{threads}{$2} = { gone => $1 eq 'g', last => $3 + 0, title => $4 };
    }
    return \%state;
}

sub write_state {
    my ($board, $state) = @_;
    my @lines = ("board $board");
    for my $key (sort keys %{ $state->{threads} }) {
        my $t = $state->{threads}{$key};
        push @lines, sprintf '%s %s %d %s', $t->{gone} ? 'g' : 't', $key, $t->{last}, $t->{title};
    }
    my $tmp = "$STATE.tmp";
    open my $fh, '>:raw', $tmp or die "$tmp: $!\n";
    print $fh encode('UTF-8', join '', map { "$_\n" } @lines);
    close $fh or die "$tmp: $!\n";
    rename $tmp, $STATE or die "$STATE: $!\n";
}

# ---- HTTP ----

# Why a request failed, in the status line's words.
sub failure {
    my ($res, $url) = @_;
    my ($host) = $url =~ m{^\w+://([^/]+)};
    my $why = $res->{content} // '';
    $why =~ s/\s+$//;
    $why =~ s/\s+/ /g;
    return "$res->{status} $res->{reason}: $url" if $res->{status} != 599;
    return $host . u(' の証明書を信頼できません (発行元が信頼されていないか、名前や期限が合いません): ') . $why
        if $why =~ /certificate|verif(?:y|ication) failed/i;
    return $host . u(' と TLS で接続できません: ') . $why if $why =~ /SSL|TLS/;
    return u('タイムアウトしました: ') . $url if $why =~ /timed? ?out/i;
    return u('掲示板に接続できません: ') . "$host ($why)";
}

sub get {
    my ($http, $url) = @_;
    return $http->get($url, { headers => { 'Accept-Encoding' => 'identity' } });
}

# ---- posting ----

# A post run: Qarn starts "cm_jbbs.pl post <post file>". The post file is UTF-8 with CR LF:
# header lines ("Subject: ", "Name: ", "Mail: ", "Ref: " ...), an empty line and the body. Exit
# code 0 tells Qarn the post is done; anything else keeps it as unsent, with the last line
# printed as the reason.
sub post_run {
    my ($http, $basic, $origin, $category, $number, $path) = @_;
    my $text;
    if (open my $in, '<:raw', $path) {
        local $/;
        $text = <$in>;
        close $in;
    } else {
        status(u('投稿ファイルを読めません: '), "$path ($!)");
        return 1;
    }
    $text = decode('UTF-8', $text);
    $text =~ s/^\x{FEFF}//;
    my ($head, $body) = split /\r?\n\r?\n/, $text, 2;
    my %h;
    for (split /\r?\n/, $head // '') { $h{lc $1} = $2 if /^([^:]+): ?(.*)$/ }
    my $ref = $h{ref} // '';
    $ref =~ s/^\s+|\s+$//g;
    my ($key, $answered);
    if ($ref ne '') {
        ($key, $answered) = $ref =~ /^(\d+)-(\d+)$/;
        if (!defined $key) {
            status(u('返信先のレスが分かりません (記事番号 '), $ref, u(')。この掲示板の記事に返信してください'));
            return 1;
        }
    }
    $body //= '';
    $body =~ s/\r\n?/\n/g;
    $body =~ s/\s+\z//;
    # A reply begins with ">>N", the response it answers, unless NOANCHOR=1 (a check box is
    # unticked until the user ticks it, so the setting that is on by default is the one not ticked).
    if (defined $answered && $body ne '' && ($basic->{noanchor} // '') ne '1' && $body !~ /^>>\Q$answered\E(?!\d)/) {
        $body = ">>$answered\n$body";
    }
    $body =~ s/\n/\r\n/g;
    my $subject = $h{subject} // '';
    $subject =~ s/^\s+|\s+$//g;
    if (!defined $key && $subject eq '') {
        status(u('新しいスレッドにはタイトル (件名) が要ります'));
        return 1;
    }
    my %form = (DIR => $category, BBS => $number, TIME => time, NAME => $basic->{postname} // '',
                MAIL => ($basic->{sage} // '') eq '1' ? 'sage' : $basic->{postmail} // '', MESSAGE => $body,
                submit => u('書き込む'));
    if (defined $key) {
        $form{KEY} = $key;
    } else {
        $form{SUBJECT} = $subject;
    }
    # Form-encoded here: HTTP::Tiny's own form encoding would write UTF-8.
    my $content = join '&', map {
        (my $v = encode_euc($form{$_})) =~ s/([^A-Za-z0-9 ])/sprintf '%%%02X', ord $1/ge;
        $v =~ tr/ /+/;
        "$_=$v";
    } grep { exists $form{$_} } qw(DIR BBS KEY TIME SUBJECT NAME MAIL MESSAGE submit);
    my $address = "$origin/bbs/write.cgi/$category/$number/" . ($key // 'new') . '/';
    status(defined $key ? u('書き込み中: ') : u('スレッドを立てています: '), $address);
    my $res = $http->request('POST', $address, { content => $content, headers => {
        'Content-Type' => 'application/x-www-form-urlencoded', 'Referer' => "$origin/$category/$number/" } });
    if ($res->{status} == 599 || $res->{status} >= 400) {
        status(u('書き込めません: '), failure($res, $address));
        return 1;
    }
    if ($res->{status} >= 300) {
        status(u('書き込めません: 掲示板が別のアドレスへ転送しました (URL を直してください): '),
               $res->{headers}{location} // '');
        return 1;
    }
    # The board answers 200 with a page: "書きこみました" taken, "ERROR: reason" refused.
    my $charset = ($res->{headers}{'content-type'} // '') =~ /charset=["']?([\w-]+)/i ? lc $1 : 'euc-jp';
    my $page = $charset =~ /utf-?8/ ? decode('UTF-8', $res->{content} // '')
             : $charset =~ /shift_jis|sjis|cp932|windows-31j/ ? decode('cp932', $res->{content} // '')
             : decode_euc($res->{content} // '');
    my ($title) = $page =~ m{<title>(.*?)</title>}is;
    $title = line_text($title // '');
    (my $plain = $page) =~ s{<title>.*?</title>}{}is;
    $plain =~ s/<br\s*\/?>|<\/?(?:p|div|h\d|li|tr)\b[^>]*>/\n/gi;
    $plain = body_text($plain);
    if ($title =~ /ERROR/i || $plain =~ /ERROR\s*[:\x{FF1A}]/) {
        my ($why) = $plain =~ /ERROR\s*[:\x{FF1A}]\s*([^\n]+)/;
        ($why) = grep { /\S/ && !/^\s*ERROR!?\s*$/i } split /\n/, $plain unless defined $why;
        $why = line_text($why // $title);
        status(u('書き込めません: '), $why);
        return 1;
    }
    my $done = u('書きこみました');
    my $done2 = u('書き込みました');
    if ($title =~ /\Q$done\E|\Q$done2\E/ || $plain =~ /\Q$done\E|\Q$done2\E/) {
        status(u('書き込みました'));
        return 0;
    }
    status(u('書き込めたか分かりません: 掲示板の答えが読めません'), $title ne '' ? " ($title)" : '');
    return 1;
}

# ---- reading ----

# Responses of one thread, as article lines, and the highest number among them (undef: none);
# (undef, reason) when the thread could not be read; ('gone') when it fell off the board.
sub read_thread {
    my ($http, $origin, $category, $number, $thread, $from) = @_;
    my $url = "$origin/bbs/rawmode.cgi/$category/$number/$thread->{key}/$from-";
    my $res = get($http, $url);
    return (undef, failure($res, $url)) unless $res->{success};
    my $error = $res->{headers}{error} // '';
    return ('gone') if $error =~ /STORAGE IN|KEY NOT FOUND/i;
    return (undef, u('掲示板がありません (') . "$error)") if $error =~ /BBS NOT FOUND/i;
    return (undef, u('レスの形式が分かりません')) if $res->{content} =~ /^\s*</;
    my $responses = parse_responses($res->{content});
    return (undef, u('レスの形式が分かりません')) unless defined $responses;
    return ([grep { $_->{no} >= $from } @$responses]);
}

sub main {
    my $ini = read_settings();
    my $basic = $ini->{basic} // {};
    my ($origin, $category, $number) = board_of($basic->{url});
    if (!defined $origin) {
        status(u('URL が掲示板のアドレスではありません (https://ホスト/カテゴリ/番号/): '), $basic->{url} // '');
        return 1;
    }
    my $board = "$origin/$category/$number/";
    my ($scheme) = $origin =~ /^(\w+)/;
    if ($scheme eq 'https') {
        my ($ok, $why) = HTTP::Tiny->can_ssl;
        if (!$ok) {
            ($why //= '') =~ s/\s+/ /g;
            status(u('この Perl は https を使えません (IO::Socket::SSL と Net::SSLeay が要ります): '), $why);
            return 1;
        }
    }
    my $proxy = proxy_url($basic->{proxy}, $scheme);
    my $http = HTTP::Tiny->new(agent => $AGENT, timeout => 60, verify_SSL => 1,
                               proxy => $proxy, http_proxy => $proxy, https_proxy => $proxy, no_proxy => []);
    if (@ARGV && $ARGV[0] eq 'post') {
        return post_run($http, $basic, $origin, $category, $number, $ARGV[1] // '');
    }

    my $follow = ($basic->{threads} // '') =~ /^\d+$/ && $basic->{threads} > 0 ? $basic->{threads} : 20;
    my $first = ($basic->{firstcount} // '') =~ /^\d+$/ ? $basic->{firstcount} + 0 : 50;
    my $state = read_state($board);
    status(u('掲示板のアドレスが変わったので、初めから読みます')) if $state->{moved};

    my $list_url = "${board}subject.txt";
    status(u('スレッド一覧を取得中: '), $list_url, $proxy ? " (proxy $proxy)" : '');
    my $res = get($http, $list_url);
    if (!$res->{success}) {
        status(u('スレッド一覧を取得できません: '), failure($res, $list_url));
        return 1;
    }
    my $list = parse_list($res->{content});
    if (!defined $list) {
        status(u('スレッド一覧の形式が分かりません (KEY.cgi,タイトル(レス数) の行がありません): '), $list_url);
        return 1;
    }

    my %listed = map { $_->{key} => $_ } @$list;
    my $threads = $state->{threads};
    # An empty list while threads are followed is more likely a passing fault of the board than
    # every thread fallen at once: nothing is given up before the list says so again.
    my $empty = !@$list && grep { !$_->{gone} } values %$threads;
    status(u('スレッド一覧が空でした。追いかけているスレッドは次の受信で確かめます')) if $empty;
    for my $key ($empty ? () : sort keys %$threads) {
        my $t = $threads->{$key};
        next if $listed{$key};
        if ($t->{gone}) {  # said when it fell: forgotten now
            delete $threads->{$key};
            next;
        }
        status(u('スレッド「'), $t->{title}, u('」は一覧から消えました (dat落ち)。これからは読みません'));
        $t->{gone} = 1;
    }

    my (@out, $articles, $read);
    for my $thread (@$list[0 .. ($follow > @$list ? @$list : $follow) - 1]) {
        my $t = $threads->{ $thread->{key} };
        next if $t && $t->{gone};
        next if $t && $thread->{count} <= $t->{last};
        my $from = $t ? $t->{last} + 1 : ($first > 0 && $thread->{count} > $first ? $thread->{count} - $first + 1 : 1);
        # A fault in one thread never loses the others: it is said, and the thread is read
        # again from the same response next time.
        my $lines = eval {
            my ($responses, $why) = read_thread($http, $origin, $category, $number, $thread, $from);
            if (!ref $responses && ($responses // '') eq 'gone') {
                status(u('スレッド「'), $thread->{title}, u('」は過去ログになりました (dat落ち)。これからは読みません'));
                $threads->{ $thread->{key} } = { gone => 1, last => $t ? $t->{last} : 0, title => $thread->{title} };
                return [];
            }
            die "$why\n" unless defined $responses;
            my $title = $thread->{title};
            my $last = $t ? $t->{last} : 0;
            for my $r (@$responses) {
                $title = $r->{title} if $r->{no} == 1 && $r->{title} ne '';
            }
            my (@taken, $count);
            for my $r (sort { $a->{no} <=> $b->{no} } @$responses) {
                next if $r->{no} <= $last;
                push @taken, article_lines($thread->{key}, $title, $r);
                $last = $r->{no};
                ++$count;
            }
            ++$read;
            $articles += $count // 0;
            $threads->{ $thread->{key} } = { gone => 0, last => $last, title => $title };
            status(u('「'), $title, u('」: '), $count // 0, u(' 件の新しいレス'));
            return \@taken;
        };
        if (!defined $lines) {
            (my $why = $@ // '') =~ s/\s+$//;
            status(u('スレッド「'), $thread->{title}, u('」を読めません: '), $why);
            next;
        }
        push @out, @$lines;
    }

    # The post definitions go into every article file, even one without articles, so that a
    # reply can be sent as soon as the folder has been read once.
    my @lines = ('#P:new,$SCRIPT,""', '#F:reply,$SCRIPT,""', @out);
    my $text = join '', map { "$_\r\n" } @lines;
    my $sjis = eval { encode('cp932', $text, Encode::FB_CROAK | Encode::LEAVE_SRC) };
    my $bytes = defined $sjis ? $sjis : "\xEF\xBB\xBF" . encode('UTF-8', $text);
    # A file of its own for each run, written under another name first.
    my @t = gmtime(time + 9 * 3600);
    my $stem = sprintf 'jbbs_%04d%02d%02d_%02d%02d%02d', $t[5] + 1900, $t[4] + 1, $t[3], $t[2], $t[1], $t[0];
    my $name = "$stem.cm\$";
    for (my $n = 2; -e $name; ++$n) { $name = "${stem}_$n.cm\$" }
    open my $fh, '>:raw', "$name.tmp" or die "$name.tmp: $!\n";
    print $fh $bytes;
    close $fh or die "$name.tmp: $!\n";
    rename "$name.tmp", $name or die "$name: $!\n";
    write_state($board, $state);
    status(($articles // 0), u(' 件の新しいレス ('), ($read // 0), u(' スレッド)'), defined $sjis ? '' : ' UTF-8');
    return 0;
}

my $code = eval { main() };
if (!defined $code) {
    (my $why = $@ // '') =~ s/\s+$//;
    status(u('cm_jbbs.pl: 止まりました: '), $why);
    $code = 1;
}
exit $code;
