#!/usr/bin/perl
# cm_2ch.pl - a BBS script for 2ch-compatible boards (the board's address is "https://host/BOARD/").
#
# Qarn runs this script in the BBS folder, with no arguments and no standard input, whenever the
# folder is read; to post, with "post" and the post file's path (see post_run). A read
#   1. reads the folder's settings file zodo_BBS.ini (section BASIC: URL, PROXY and the settings
#      of the dialog description below),
#   2. reads the thread list URL + "subject.txt" (Shift_JIS lines "KEY.dat<>TITLE (COUNT)", the
#      most recently active thread first) and follows the first THREADS threads,
#   3. reads of each thread URL + "dat/KEY.dat" only what grew since the last run (Range from one
#      byte before the known end, which must be the line end read last time, and
#      If-Modified-Since), or the whole file when it was rewritten,
#   4. writes the new responses as one article file (Shift_JIS; UTF-8 with the byte-order mark when
#      a response holds a character Shift_JIS lacks), and
#   5. records what it has read in its state file "cm_2ch_state.txt" in the BBS folder (UTF-8, one
#      line per thread: key, bytes read, responses read, Last-Modified, the board's Date of that
#      read, whether it is still followed, title), written whole: a new file, then renamed.
#
# Articles: response N of thread KEY is article "KEY-N"; every response answers "KEY-1", the
# thread's first response, so the mail client shows one mail thread per board thread. A reply to
# article "KEY-N" comes back in the post file as "Ref: KEY-N": the thread is KEY.
#
# What it prints appears in the mail client's status line (Shift_JIS), one line at a time.
# Core modules (HTTP::Tiny, Encode, Time::Local) and, for https, IO::Socket::SSL. Certificates are
# always verified, against SSL_CERT_FILE when it is set, else the system's.
# This file is Shift_JIS, like the dialog description Qarn copies from it byte for byte; Japanese
# texts stand in single quotes and are decoded with J().
#
#[DIALOG]
#URL=1
#_URL=掲示板のアドレス(&U) 例: https://example.jp/board/
#L001=CAP,,追いかけるスレッドの数 (最近書き込みのあった順)
#L002=TD,THREADS,20
#L003=CAP,,新しいスレッドで初めに読むレスの数 (1 と最新のレス)
#L004=TD,FIRSTCOUNT,50
#L005=CAP,,書き込むときの名前 (空なら掲示板の名無し)
#L006=TS,POSTNAME,
#L007=CAP,,書き込むときのメール欄
#L008=TS,POSTMAIL,
#L009=C,SAGE,sage で書き込む (スレッドを上げない)
#[/DIALOG]
use strict;
use warnings;
use Encode qw(decode encode);
use HTTP::Tiny;
use Time::Local qw(timegm);

$| = 1;  # each line reaches the status line as soon as it is printed

my $SETTINGS = 'zodo_BBS.ini';
my $STATE = 'cm_2ch_state.txt';
# Readers of these boards name themselves "Monazilla/1.00" first, as the boards expect of programs.
my $AGENT = 'Monazilla/1.00 cm_2ch.pl (Qarn)';

sub J { return decode('cp932', $_[0]) }

# A status line: Shift_JIS, a character it lacks as a reference.
sub say_line {
    my ($text) = @_;
    $text =~ s/[\r\n]+/ /g;
    print encode('cp932', $text, sub { sprintf '&#%d;', $_[0] }), "\n";
}

# ---- the settings file (as the sample script reads and writes it) ----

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
        ($proxy = $entry) =~ s/^\w+=//;
    }
    $proxy =~ s{^\w+://}{};
    $proxy =~ s{/.*$}{};
    return undef if $proxy eq '' || $proxy =~ /^:/;
    return "http://$proxy/";
}

sub number_setting {
    my ($value, $default, $least) = @_;
    return $default unless defined $value && $value =~ /^\s*(\d+)\s*$/;
    return $1 < $least ? $least : $1 + 0;
}

# ---- the state file ----

sub read_state {
    my %state;
    open my $in, '<:raw', $STATE or return \%state;
    while (my $line = <$in>) {
        $line = decode('UTF-8', $line);
        $line =~ s/\r?\n$//;
        next if $line =~ /^#/;
        my ($key, $size, $count, $lastmod, $date, $followed, $title) = split /\t/, $line, 7;
        next unless defined $title && $key =~ /^\d+$/ && $size =~ /^\d+$/ && $count =~ /^\d+$/;
        $state{$key} = { size => $size, count => $count, lastmod => $lastmod, date => $date,
                         followed => $followed eq '1', title => $title };
    }
    close $in;
    return \%state;
}

sub write_state {
    my ($state) = @_;
    my $text = "# cm_2ch.pl: key, bytes read, responses read, Last-Modified, Date, followed, title\n";
    for my $key (sort keys %$state) {
        my $t = $state->{$key};
        $text .= join("\t", $key, $t->{size}, $t->{count}, $t->{lastmod} // '', $t->{date} // '',
                      $t->{followed} ? 1 : 0, $t->{title} =~ s/[\t\r\n]/ /gr) . "\n";
    }
    open my $fh, '>:raw', "$STATE.tmp" or die "cannot write $STATE.tmp: $!\n";
    print $fh encode('UTF-8', $text);
    close $fh or die "cannot write $STATE.tmp: $!\n";
    rename "$STATE.tmp", $STATE or die "cannot replace $STATE: $!\n";
}

# ---- the board's text ----

my %ENTITY = (gt => '>', lt => '<', amp => '&', quot => '"', apos => "'", nbsp => ' ');

# Entities decoded once, leniently: "&amp;lt;" gives "&lt;", an unknown or broken one stays.
sub decode_entities {
    my ($text) = @_;
    $text =~ s{&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[a-zA-Z]+);}{
        my $e = $1;
        my $code = $e =~ /^#[xX](.*)/ ? hex $1 : $e =~ /^#(.*)/ ? $1 + 0 : undef;
        defined $code
            ? (($code >= 0x20 || $code == 0x0A || $code == 0x09) && $code <= 0x10FFFF
               && !($code >= 0xD800 && $code <= 0xDFFF) ? chr $code : "&$e;")
            : exists $ENTITY{lc $e} ? $ENTITY{lc $e} : "&$e;"
    }ge;
    return $text;
}

# A field of a dat line as text: "<br>" a line break, other tags gone, entities decoded.
sub field_text {
    my ($text, $keep_lines) = @_;
    if ($keep_lines) {
        $text =~ s/ ?<br\s*\/?> ?/\n/gi;
    } else {
        $text =~ s/<br\s*\/?>/ /gi;
    }
    $text =~ s/<[^<>]*>//g;
    $text = decode_entities($text);
    $text =~ s/[\x00-\x08\x0B-\x1F\x7F]//g;
    return $text;
}

# "2026/12/13(日) 19:18:26.12 ID:FjfctgKv" -> ("26/12/13", "19:18"), or nothing.
sub article_date {
    my ($text) = @_;
    return () unless $text =~ m{(\d{2,4})/(\d{1,2})/(\d{1,2})\D*?(\d{1,2}):(\d{2})};
    return (sprintf('%02d/%02d/%02d', $1 % 100, $2, $3), sprintf('%02d:%02d', $4, $5));
}

# The responses of dat text (whole lines), numbered from `first`.
sub parse_dat {
    my ($text, $first) = @_;
    my @responses;
    my $n = $first;
    for my $line (split /\n/, $text) {
        $line =~ s/\r$//;
        my @f = split /<>/, decode('cp932', $line), -1;
        push @responses, { number => $n, fields => \@f, ok => @f >= 4 };
        ++$n;
    }
    return @responses;
}

# One response as an article: the lines (text) of its block in the article file.
sub article_lines {
    my ($key, $title, $r, $previous_date) = @_;
    my ($name, $mail, $date, $body) = @{ $r->{fields} }[0 .. 3];
    $name = field_text($name, 0);
    $name =~ s/\s+/ /g;
    $name =~ s/^ | $//g;
    $mail = field_text($mail, 0);
    $mail =~ s/\s+/ /g;
    $mail =~ s/^ | $//g;
    $date = field_text($date, 0);
    $date =~ s/^\s+|\s+$//g;
    my ($day, $time) = article_date($date);
    ($day, $time) = @$previous_date if !defined $day && $previous_date;
    ($day, $time) = ('00/01/01', '00:00') unless defined $day;
    my $n = $r->{number};
    my @lines = (
        'T ' . ($n == 1 ? $title : "Re: $title"),
        "N $name",
        "E $mail",
        "S $key-$n," . ($n == 1 ? '*' : "$key-1") . ",$day,$time",
        'M',
        "$n " . J('名前：') . $name . ($mail ne '' ? " [$mail]" : '') . ' ' . J('投稿日：') . $date,
        '',
    );
    $body = field_text($body, 1);
    $body =~ s/^ //;
    $body =~ s/ $//;
    # A line "." alone would end the body early.
    push @lines, map { $_ eq '.' ? '. ' : $_ } split /\n/, $body, -1;
    push @lines, '.';
    return { lines => \@lines, date => [$day, $time] };
}

# ---- HTTP ----

sub http_date_seconds {
    my ($text) = @_;
    return undef unless defined $text;
    my %month = (jan => 0, feb => 1, mar => 2, apr => 3, may => 4, jun => 5, jul => 6, aug => 7, sep => 8, oct => 9,
                 nov => 10, dec => 11);
    return undef unless $text =~ /(\d{1,2})[ -](\w{3})[ -](\d{2,4}) (\d\d):(\d\d):(\d\d)/ && exists $month{lc $2};
    my $year = $3 < 100 ? $3 + 2000 : $3;
    return eval { timegm($6, $5, $4, $1, $month{lc $2}, $year) };
}

# Why a request failed, for the status line.
sub failure {
    my ($res) = @_;
    if ($res->{status} == 599) {
        my $why = $res->{content} // '';
        $why =~ s/\s+$//;
        return J('サーバーの証明書を確認できません (信頼された発行者のものではないか、名前が違います): ') . $why
            if $why =~ /certificate|verify|SSL connect attempt failed/i;
        return J('掲示板に接続できません: ') . $why;
    }
    my $where = $res->{status} >= 300 && $res->{status} < 400 ? $res->{headers}{location} : undef;
    return "$res->{status} $res->{reason}" . (defined $where ? J(' (移転先: ') . "$where)" : '');
}

sub header_list {
    my ($value) = @_;
    return () unless defined $value;
    return ref $value ? @$value : ($value);
}

# ---- reading the board ----

my $ini = read_settings();
my $basic = $ini->{basic} // {};
my $url = $basic->{url} // '';
$url =~ s/^\s+|\s+$//g;
if ($url !~ m{^(https?)://([^/]+)(/.*)?$}i) {
    say_line(J('URL が設定されていません (https://掲示板のサーバー/板の名前/)'));
    exit 1;
}
my ($scheme, $server, $path) = (lc $1, $2, $3 // '/');
$path =~ s/[?#].*$//;
$path =~ s{[^/]*$}{} if $path =~ m{/[^/]*\.[^/]*$};  # ".../board/index.html" -> ".../board/"
$path .= '/' unless $path =~ m{/$};
my ($board) = $path =~ m{([^/]+)/$};
if (!defined $board) {
    say_line(J('URL に板の名前がありません (https://掲示板のサーバー/板の名前/)'));
    exit 1;
}
my $origin = "$scheme://$server";
my $base = "$origin$path";

if ($scheme eq 'https' && !HTTP::Tiny->can_ssl) {
    my (undef, $why) = HTTP::Tiny->can_ssl;
    $why //= '';
    $why =~ s/\s+/ /g;
    say_line(J('この Perl では https を使えません (IO::Socket::SSL と Net::SSLeay が必要です): ') . $why);
    exit 1;
}

my $proxy = proxy_url($basic->{proxy}, $scheme);
my %ssl = $ENV{SSL_CERT_FILE} ? (SSL_options => { SSL_ca_file => $ENV{SSL_CERT_FILE} }) : ();
my $http = HTTP::Tiny->new(agent => $AGENT, timeout => 60, verify_SSL => 1, %ssl, max_redirect => 0,
                           proxy => $proxy, http_proxy => $proxy, https_proxy => $proxy, no_proxy => []);

if (@ARGV && $ARGV[0] eq 'post') {
    exit post_run($ARGV[1] // '');
}

my $threads_wanted = number_setting($basic->{threads}, 20, 1);
my $first_count = number_setting($basic->{firstcount}, 50, 1);

say_line(J('スレッド一覧を取得中: ') . "${base}subject.txt" . ($proxy ? " (proxy $proxy)" : ''));
my $res = $http->get("${base}subject.txt");
if (!$res->{success}) {
    say_line(J('スレッド一覧を取得できません: ') . failure($res));
    exit 1;
}
my @list;
my $unreadable = 0;
for my $line (split /\r?\n/, $res->{content}) {
    next if $line =~ /^\s*$/;
    my $text = decode('cp932', $line);
    if ($text =~ /^(\d+)\.(?:dat|cgi)(?:<>|,)(.*?)\s*\((\d+)\)\s*$/) {
        push @list, { key => $1, title => field_text($2, 0), count => $3 };
    } else {
        ++$unreadable;
    }
}
if (!@list && $unreadable) {
    say_line(J('スレッド一覧の形式がわかりません (subject.txt の行が「KEY.dat<>タイトル (レス数)」ではありません)'));
    exit 1;
}

my $state = read_state();
my %listed = map { $_->{key} => $_ } @list;

# A thread followed before that is no longer in the list has fallen off the board: said once.
# (An empty list is taken for a board in trouble, not for every thread gone at once.)
for my $key (sort keys %$state) {
    my $t = $state->{$key};
    next if !$t->{followed} || $listed{$key} || !@list;
    say_line(J('スレッド「') . $t->{title} . J('」は一覧から消えました (dat落ち)。これからは読みません'));
    $t->{followed} = 0;
}

my @articles;
my ($new_responses, $threads_with_news) = (0, 0);
my @followed = grep { !$state->{$_->{key}} || $state->{$_->{key}}{followed} } @list;
splice @followed, $threads_wanted if @followed > $threads_wanted;
for my $entry (@followed) {
    my $before = scalar @articles;
    my $ok = eval { read_thread($entry); 1 };
    if (!$ok) {
        # A fault in one thread never loses the others.
        (my $why = $@) =~ s/\s+$//;
        say_line(J('スレッド「') . $entry->{title} . J('」を読めません: ') . $why);
        splice @articles, $before;
        next;
    }
    if (@articles > $before) {
        $new_responses += @articles - $before;
        ++$threads_with_news;
    }
}

# Reads what is new of one thread; pushes its articles and updates its state.
sub read_thread {
    my ($entry) = @_;
    my $key = $entry->{key};
    my $t = $state->{$key};
    my $address = "${base}dat/$key.dat";
    if ($t && $t->{count} == $entry->{count} && $t->{size} > 0) {
        $t->{title} = $entry->{title};
        return;  # the list says nothing was written since
    }
    say_line(J('取得中: ') . $entry->{title} . " ($address)");
    my %headers;
    if ($t && $t->{size} > 0) {
        # From one byte before the known end: that byte must still be the line end read last time.
        $headers{Range} = 'bytes=' . ($t->{size} - 1) . '-';
        # Last-Modified has whole seconds: a response written in the second of the last read hides
        # behind a 304, so If-Modified-Since is asked only when the last read came after that second.
        my ($modified, $read_at) = (http_date_seconds($t->{lastmod}), http_date_seconds($t->{date}));
        $headers{'If-Modified-Since'} = $t->{lastmod} if defined $modified && defined $read_at && $read_at > $modified;
    }
    my $r = $http->get($address, { headers => \%headers });
    my ($content, $whole);
    if ($r->{status} == 304) {
        return;
    } elsif ($r->{status} == 206 && $t) {
        my ($from) = ($r->{headers}{'content-range'} // '') =~ /bytes\s+(\d+)-/;
        if (defined $from && $from == $t->{size} - 1 && substr($r->{content}, 0, 1) eq "\n") {
            $content = substr $r->{content}, 1;
        } else {
            say_line(J('スレッド「') . $entry->{title} . J('」は書き換えられていました。全体を読み直します'));
        }
    } elsif ($r->{status} == 416 && $t) {
        say_line(J('スレッド「') . $entry->{title} . J('」は短くなっていました。全体を読み直します'));
    } elsif ($r->{status} == 200) {
        ($content, $whole) = ($r->{content}, 1);
    } elsif ($r->{status} == 404 || $r->{status} == 410 || ($r->{status} >= 300 && $r->{status} < 400)) {
        gone($entry, $r);
        return;
    } else {
        say_line(J('スレッド「') . $entry->{title} . J('」を読めません: ') . failure($r));
        return;
    }
    if (!defined $content) {
        $r = $http->get($address);
        if ($r->{status} == 404 || ($r->{status} >= 300 && $r->{status} < 400)) {
            gone($entry, $r);
            return;
        }
        if ($r->{status} != 200) {
            say_line(J('スレッド「') . $entry->{title} . J('」を読めません: ') . failure($r));
            return;
        }
        ($content, $whole) = ($r->{content}, 1);
    }
    # Only whole lines: a line still being written comes next time.
    my $end = rindex($content, "\n") + 1;
    $content = substr $content, 0, $end;
    my $first = $whole ? 1 : $t->{count} + 1;
    my @responses = parse_dat($content, $first);
    if ($whole && $first == 1 && @responses && $responses[0]{ok}) {
        my $title = field_text($responses[0]{fields}[4] // '', 0);
        $title =~ s/^\s+|\s+$//g;
        $entry->{title} = $title if $title ne '';
    }
    my $title = $entry->{title};
    # What was delivered is not delivered again; on a first read, the first response and the latest.
    my $delivered = $t ? $t->{count} : 0;
    my @new = grep { $_->{number} > $delivered } @responses;
    if (!$t && @new > $first_count) {
        @new = ($new[0], @new[@new - $first_count + 1 .. $#new]);
        @new = ($new[0]) if $first_count == 1;
    }
    my ($bad, $previous) = (0, undef);
    for my $response (@responses) {
        my $is_new = grep { $_ == $response } @new;
        if (!$response->{ok}) {
            $bad ||= $response->{number};
            next;
        }
        my $a = article_lines($key, $title, $response, $previous);
        $previous = $a->{date};
        push @articles, $a->{lines} if $is_new;
    }
    say_line(J('スレッド「') . $title . J('」の ') . $bad . J(' 番目のレスは形式がわからないので読み飛ばしました'))
        if $bad;
    my $size = $whole ? $end : $t->{size} + $end;
    my $count = $whole ? scalar @responses : $t->{count} + @responses;
    $state->{$key} = { size => $size, count => $count, lastmod => $r->{headers}{'last-modified'} // '',
                       date => $r->{headers}{date} // '', followed => 1, title => $title };
}

sub gone {
    my ($entry, $r) = @_;
    my $where = $r->{status} >= 300 && $r->{status} < 400 ? J('過去ログへ移されました') : "$r->{status} $r->{reason}";
    say_line(J('スレッド「') . $entry->{title} . J('」は読めなくなりました (dat落ち: ') . $where
             . J(')。これからは読みません'));
    my $t = $state->{$entry->{key}};
    $state->{$entry->{key}} = $t = { size => 0, count => 0, lastmod => '', date => '', title => $entry->{title} } unless $t;
    $t->{followed} = 0;
}

# A thread no longer followed and no longer listed is forgotten; one still listed is remembered,
# so that it is not read again.
for my $key (keys %$state) {
    delete $state->{$key} if !$state->{$key}{followed} && !$listed{$key};
}

# The article file: the post definitions, then the articles. Shift_JIS, or UTF-8 with the
# byte-order mark when a response holds a character that Shift_JIS lacks.
my @out = ('#P:new,$SCRIPT,""', '#F:reply,$SCRIPT,""', map { @$_ } @articles);
my $text = join '', map { "$_\r\n" } @out;
my $bytes = eval { encode('cp932', $text, Encode::FB_CROAK | Encode::LEAVE_SRC) };
$bytes = "\xEF\xBB\xBF" . encode('UTF-8', $text) unless defined $bytes;
my @now = localtime;
my $stamp = sprintf '%04d%02d%02d_%02d%02d%02d', $now[5] + 1900, $now[4] + 1, @now[3, 2, 1, 0];
my $name = "2ch_$stamp.cm\$";
for (my $n = 2; -e $name; ++$n) {
    $name = "2ch_${stamp}_$n.cm\$";
}
my $fh;
my $written = open($fh, '>:raw', "$name.tmp") && (print $fh $bytes) && close($fh) && rename("$name.tmp", $name);
if (!$written) {
    my $why = decode('cp932', "$!");
    unlink "$name.tmp";
    say_line(J('記事ファイルを書けません: ') . "$name ($why)");
    exit 1;
}
# The state only after the articles are in place: a run cut short reads them again, never loses them.
if (!eval { write_state($state); 1 }) {
    say_line(J('読んだところを記録できません: ') . "$STATE (" . decode('cp932', "$!") . ')');
    exit 1;
}
say_line("$new_responses " . J('件の新しいレス (') . "$threads_with_news " . J('スレッド)'));
exit 0;

# ---- posting ----

# A post run: Qarn starts the script as "cm_2ch.pl post <post file>" (the folder's post
# definitions name "$SCRIPT"). The post file is UTF-8 with CR LF: header lines ("Subject: ",
# "Name: ", "Mail: ", "Ref: " ...), an empty line and the body. "Ref: KEY-N" is a reply in thread
# KEY, an empty Ref a new thread. Exit code 0 tells Qarn the post is done; anything else keeps it
# as unsent, with the last line printed as the reason.
sub post_run {
    my ($file) = @_;
    my $text;
    if (open my $in, '<:raw', $file) {
        local $/;
        $text = <$in>;
        close $in;
    } else {
        say_line(J('投稿ファイルを読めません: ') . decode('cp932', "$!"));
        return 1;
    }
    $text = decode('UTF-8', $text);
    $text =~ s/^\x{FEFF}//;
    my ($head, $body) = split /\r?\n\r?\n/, $text, 2;
    my %h;
    for (split /\r?\n/, $head) { $h{lc $1} = $2 if /^([^:]+): ?(.*)$/ }
    my $ref = $h{ref} // '';
    $ref =~ s/^\s+|\s+$//g;
    my ($key, $number);
    if ($ref ne '') {
        ($key, $number) = $ref =~ /^(\d+)-(\d+)$/;
        if (!defined $key) {
            say_line(J('返信先の記事番号 ') . $ref . J(' からスレッドがわかりません (KEY-番号 の形のはずです)'));
            return 1;
        }
    }
    $body //= '';
    $body =~ s/\r\n|\r/\n/g;
    $body =~ s/\s+$//;
    # A reply to response N answers it as readers of the board do: ">>N" first.
    $body = ">>$number\n$body" if defined $number && $number > 1 && $body !~ /^>>$number(?!\d)/;
    my $mail = $basic->{sage} ? 'sage' : decode('cp932', $basic->{postmail} // '');
    my @form = (bbs => $board);
    push @form, defined $key ? (key => $key) : (subject => $h{subject} // '');
    push @form, time => time, FROM => decode('cp932', $basic->{postname} // ''), mail => $mail,
                MESSAGE => join("\r\n", split /\n/, $body, -1),
                submit => defined $key ? J('書き込む') : J('新規スレッド作成');
    my $address = "${origin}/test/bbs.cgi?guid=ON";
    say_line(J('書き込み中: ') . $address);
    my ($outcome, $page, $r) = send_form($address, \@form, {});
    if ($outcome eq 'confirm') {
        # The confirmation page: answered once, with every cookie it set and its own form.
        my %cookies;
        for (header_list($r->{headers}{'set-cookie'})) {
            $cookies{$1} = $2 if /^\s*([^=;\s]+)=([^;]*)/;
        }
        my ($action, $fields) = page_form($page);
        my %sent = @form;
        my @again;
        for my $f (@$fields) {
            my ($n, $v) = @$f;
            # What the user wrote goes again as sent (the page's copy of it went through its escaping);
            # the time, the button and whatever else the page adds are the page's.
            push @again, $n, ($n =~ /^(?:bbs|key|FROM|mail|MESSAGE|subject)$/ && exists $sent{$n} ? $sent{$n} : $v);
        }
        my %page_has = map { $_->[0] => 1 } @$fields;
        for (my $k = 0; $k < @form; $k += 2) {
            push @again, $form[$k], $form[$k + 1] unless $page_has{$form[$k]};
        }
        my $to = defined $action ? resolve($address, $action) : $address;
        say_line(J('書き込み確認に答えています (クッキー ') . scalar(keys %cookies) . J(' 個)'));
        ($outcome, $page, $r) = send_form($to, \@again, \%cookies);
        if ($outcome eq 'confirm') {
            say_line(J('書き込めません: 確認のあとも書き込み確認の画面でした (クッキーが受け付けられません)'));
            return 1;
        }
    }
    if ($outcome eq 'ok') {
        say_line(J('書き込みました'));
        return 0;
    }
    if ($outcome eq 'error') {
        say_line(J('書き込めません: ') . error_reason($page));
        return 1;
    }
    if ($outcome eq 'failed') {
        say_line(J('書き込めません: ') . failure($r));
        return 1;
    }
    my ($title) = $page =~ m{<title[^>]*>(.*?)</title>}is;
    $title = defined $title ? field_text($title, 0) : '';
    $title =~ s/^\s+|\s+$//g;
    say_line(J('書き込めたかどうかわかりません: 掲示板の答えを読めません') . ($title ne '' ? " ($title)" : ''));
    return 1;
}

# Sends a form (name, value pairs, text) in Shift_JIS: a character Shift_JIS lacks as "&#N;", as
# browsers send it. (outcome, page text, response); outcome "ok", "confirm", "error", "failed" or "unknown".
sub send_form {
    my ($address, $form, $cookies) = @_;
    my @pairs;
    for (my $k = 0; $k < @$form; $k += 2) {
        my ($n, $v) = ($form->[$k], $form->[$k + 1]);
        (my $e = encode('cp932', $v, sub { sprintf '&#%d;', $_[0] })) =~ s/([^A-Za-z0-9 ])/sprintf '%%%02X', ord $1/ge;
        $e =~ tr/ /+/;
        push @pairs, "$n=$e";
    }
    my %headers = ('Content-Type' => 'application/x-www-form-urlencoded', Referer => $base);
    $headers{Cookie} = join '; ', map { "$_=$cookies->{$_}" } sort keys %$cookies if %$cookies;
    my $r = $http->request('POST', $address, { headers => \%headers, content => join('&', @pairs) });
    return ('failed', '', $r) if $r->{status} == 599 || $r->{status} >= 400;
    # Every answer is 200; the charset is only in the page's meta tag, and it is Shift_JIS.
    my $page = decode('cp932', $r->{content} // '');
    my ($x) = $page =~ /<!--\s*2ch_X:(\w+)/;
    my ($title) = $page =~ m{<title[^>]*>(.*?)</title>}is;
    $title //= '';
    return ('ok', $page, $r) if defined $x && ($x eq 'true' || $x eq 'false');
    return ('confirm', $page, $r) if defined $x && $x eq 'cookie';
    return ('error', $page, $r) if defined $x && ($x eq 'error' || $x eq 'check');
    return ('ok', $page, $r) if index($title, J('書きこみました')) >= 0;
    return ('confirm', $page, $r) if index($title, J('書き込み確認')) >= 0;
    return ('error', $page, $r) if index($page, J('ＥＲＲＯＲ')) >= 0;
    return ('ok', $page, $r) if index($page, J('書きこみました')) >= 0;
    return ('unknown', $page, $r);
}

# The first form of a page: its action and its fields (hidden inputs, named buttons, text areas).
sub page_form {
    my ($page) = @_;
    my ($attrs, $inner) = $page =~ m{<form\b([^>]*)>(.*?)(?:</form>|\z)}is;
    return (undef, []) unless defined $inner;
    my $attr = sub {
        my ($tag, $name) = @_;
        return $tag =~ /\b\Q$name\E\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i ? decode_entities($1 // $2 // $3) : undef;
    };
    my @fields;
    while ($inner =~ m{<input\b([^>]*)>|<textarea\b([^>]*)>(.*?)</textarea>}gis) {
        if (defined $1) {
            my $tag = $1;
            my $type = lc($attr->($tag, 'type') // 'text');
            my $name = $attr->($tag, 'name');
            next if !defined $name || $type eq 'checkbox' || $type eq 'radio' || $type eq 'image';
            push @fields, [$name, $attr->($tag, 'value') // ''];
        } else {
            my $name = $attr->($2, 'name');
            push @fields, [$name, decode_entities($3)] if defined $name;
        }
    }
    return ($attr->($attrs, 'action'), \@fields);
}

sub resolve {
    my ($from, $to) = @_;
    return $to if $to =~ m{^https?://}i;
    my ($origin_part, $dir) = $from =~ m{^(https?://[^/]+)(/[^?#]*)?}i;
    return $origin_part . $to if $to =~ m{^/};
    ($dir //= '/') =~ s{[^/]*$}{};
    my @parts;
    for (split m{/}, $dir . $to) {
        if ($_ eq '..') { pop @parts if @parts > 1 } elsif ($_ ne '.') { push @parts, $_ }
    }
    my $joined = join '/', @parts;
    $joined = "/$joined" unless $joined =~ m{^/};
    return $origin_part . $joined;
}

# The reason an error page gives, from its text: the line that says "ＥＲＲＯＲ" (the title left
# out), without the word itself; a page that says more elsewhere gives its first line of text.
sub error_reason {
    my ($page) = @_;
    (my $text = $page) =~ s{<head\b.*?</head>|<title\b.*?</title>|<!--.*?-->}{}gis;
    $text =~ s{<br\s*/?>|</?(?:p|div|h\d|tr|li|form|hr)\b[^>]*>}{\n}gi;
    $text = field_text($text, 0);
    my @lines = grep { $_ ne '' } map { s/^\s+|\s+$//gr } split /\n/, $text;
    my $error = J('ＥＲＲＯＲ');
    for my $line (@lines) {
        my $at = index $line, $error;
        next if $at < 0;
        my $reason = substr $line, $at + length $error;
        $reason =~ s/^[\s:!\-\x{FF1A}\x{FF01}\x{2010}-\x{2015}\x{FF0D}]+//;
        return $reason if $reason =~ /\S/;
    }
    my ($first) = grep { index($_, $error) < 0 } @lines;
    return $first // J('(理由は書かれていません)');
}
