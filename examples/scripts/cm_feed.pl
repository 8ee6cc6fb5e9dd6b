#!/usr/bin/perl
# cm_feed.pl - a BBS script that reads a news feed (RSS 2.0, RSS 1.0/RDF or Atom) into a folder.
#
# Qarn runs this script in the BBS folder, with no arguments and no standard input, whenever the
# folder is read. It
#   1. reads the folder's settings file zodo_BBS.ini (section BASIC: URL, the feed's address;
#      PROXY; the settings of the dialog description below),
#   2. asks for the feed with the ETag and Last-Modified of its last read (If-None-Match,
#      If-Modified-Since): "304 Not Modified" means nothing new,
#   3. reads the feed with its own small XML reader (core Perl has none) and takes the items it
#      has not seen yet, recognised by their id (Atom), guid (RSS 2.0), rdf:about (RSS 1.0) or
#      link, never by their place in the feed: many sites answer 200 with the whole feed every
#      time and move items about,
#   4. writes each new item as an article of a UTF-8 article file (with the byte-order mark, so
#      that every character, an emoji too, reaches the mail): title, author, date in Japan time,
#      the text of the description or content with its HTML reduced to text, and the link,
#   5. records what it has seen in its state file, cm_feed_state.txt in the folder.
# Feeds are read only: the post definitions it leaves name "$SCRIPT", and a post run ("post" and
# the post file's path) refuses with a reason, so a reply is kept as unsent and says why.
#
# The state file cm_feed_state.txt (UTF-8 text, one value a line, tab-separated) holds the feed's
# address, its ETag and Last-Modified, the next article number and, for each item seen, its
# article number, when it was last in the feed and its id. An id no longer in the feed is
# forgotten after 60 days. The file is written whole (to a new file, then renamed), and only after
# the article file is complete: a run that ends early gives an item again, never loses one.
#
# Article numbers are given once, in the order items arrive, and kept with the id: the mail's
# Message-Id <number@folder> of an item is always the same. Items are separate articles: a feed
# has no replies.
#
# Core modules (HTTP::Tiny, Encode, Time::Local, Digest::MD5) plus IO::Socket::SSL for https.
# Certificates are always verified, against SSL_CERT_FILE when it is set, else the system's.
# This file is Shift_JIS: Qarn copies the dialog description below into zodo_BBS.ini byte for
# byte, and every text there is Shift_JIS. Japanese texts stand in single quotes only.
#[DIALOG]
#URL=1
#_URL=フィードのアドレス(&U) 例: https://example.jp/feed.xml
#L001=CAP,,初回に取得する記事数 (0 ならフィードにあるすべて)
#L002=TD,FIRSTCOUNT,20
#L003=CAP,,記事のリンク (元のページのアドレス)
#L004=R,LINKPOS=top,リンクを本文の先頭に書く
#L005=R,LINKPOS=bottom,リンクを本文の末尾に書く
#L006=R,LINKPOS=none,リンクを書かない
#L007=C,FEEDNAME,件名の前にフィードの名前を付ける
#L008=CAP,,HTTP の User-Agent\nL009=TS,AGENT,cm_feed.pl
#[/DIALOG]
use strict;
use warnings;
no warnings qw(recursion);  # nested markup in a feed is no fault
use Encode qw(decode encode);
use HTTP::Tiny;
use Time::Local qw(timegm);
use Digest::MD5 qw(md5_hex);

$| = 1;  # each line reaches the status line as soon as it is printed

my $SETTINGS = 'zodo_BBS.ini';
my $STATE = 'cm_feed_state.txt';
my $FORGET_AFTER = 60 * 86400;  # an id no longer in the feed is kept this long
my $MAX_SEEN = 5000;            # nor more of them than this (the ids of the feed itself always stay)
my $JST = 9 * 3600;

# ---- status lines (Shift_JIS) ----

# Text from the feed (characters) as Shift_JIS for the status line.
sub sjis { return encode('cp932', $_[0] // '', sub { '?' }) }

sub status { print join('', @_), "\n" }

# ---- settings ----

sub read_settings {
    my %ini;
    if (open my $in, '<:raw', $SETTINGS) {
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
                $ini{$section}{$k} = $v unless exists $ini{$section}{$k};
            }
        }
    }
    return \%ini;
}

# PROXY holds what Qarn uses itself: "host:port", or the system's proxy text, which may be a list
# such as "http=host:port;https=host:port". HTTP::Tiny wants "http://host:port/".
sub proxy_for {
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

# ---- the state file ----

sub read_state {
    my %state = (seen => {}, next => 1);
    open my $in, '<:raw', $STATE or return \%state;
    local $/;
    my $text = <$in>;
    close $in;
    $text = decode('UTF-8', $text);
    for my $line (split /\r?\n/, $text) {
        my @f = split /\t/, $line, -1;
        next unless @f >= 2;
        if ($f[0] eq 'seen' && @f >= 4 && $f[1] =~ /^\d+$/ && $f[2] =~ /^\d+$/) {
            $state{seen}{$f[3]} = { number => $f[1], time => $f[2] };
        } elsif ($f[0] eq 'next' && $f[1] =~ /^\d+$/) {
            $state{next} = $f[1];
        } elsif ($f[0] =~ /^(url|etag|modified)$/) {
            $state{$f[0]} = $f[1];
        }
    }
    # Never give a number twice, whatever the file says.
    for (values %{ $state{seen} }) { $state{next} = $_->{number} + 1 if $_->{number} >= $state{next} }
    return \%state;
}

sub one_line { (my $t = $_[0] // '') =~ s/[\t\r\n]+/ /g; return $t }

sub write_state {
    my ($state, $now) = @_;
    my $seen = $state->{seen};
    # Every id of this read's feed stays; of the others, the most recently seen, within the bounds.
    my @current = grep { $seen->{$_}{time} == $now } keys %$seen;
    my @others = grep { $seen->{$_}{time} != $now && $now - $seen->{$_}{time} <= $FORGET_AFTER } keys %$seen;
    @others = sort { $seen->{$b}{time} <=> $seen->{$a}{time} || $seen->{$b}{number} <=> $seen->{$a}{number} } @others;
    my $room = $MAX_SEEN > @current ? $MAX_SEEN - @current : 0;
    splice @others, $room if @others > $room;
    my @ids = (@current, @others);
    my @lines = ("# cm_feed.pl state: what this folder's feed gave; delete the file to read the feed afresh",
                 "url\t" . one_line($state->{url}), "etag\t" . one_line($state->{etag}),
                 "modified\t" . one_line($state->{modified}), "next\t$state->{next}");
    push @lines, "seen\t$seen->{$_}{number}\t$seen->{$_}{time}\t" . one_line($_)
        for sort { $seen->{$a}{number} <=> $seen->{$b}{number} } @ids;
    my $tmp = "$STATE.tmp";
    open my $fh, '>:raw', $tmp or die "cannot write $tmp: $!\n";
    print $fh encode('UTF-8', join('', map { "$_\n" } @lines));
    close $fh or die "cannot write $tmp: $!\n";
    rename $tmp, $STATE or die "cannot replace $STATE: $!\n";
}

# ---- a small XML reader ----
#
# Enough XML for feeds: elements with attributes, namespaces (prefixes resolved to their URIs;
# the usual prefixes dc, content, atom, rdf are known when a feed forgets to declare them), text
# with the five XML entities and character references, CDATA sections, comments, processing
# instructions and a DOCTYPE (passed over). An entity XML does not define (&nbsp; in a feed that
# is not quite XML) is kept as it stands, for the HTML reduction to read. A node is
# { ns, name, attrs => { "ns name" or "name" => value }, kids => [nodes or text strings] }.

my %KNOWN_NS = (
    dc      => 'http://purl.org/dc/elements/1.1/',
    content => 'http://purl.org/rss/1.0/modules/content/',
    atom    => 'http://www.w3.org/2005/Atom',
    rdf     => 'http://www.w3.org/1999/02/22-rdf-syntax-ns#',
    xml     => 'http://www.w3.org/XML/1998/namespace',
);
my $NS_ATOM = 'http://www.w3.org/2005/Atom';
my $NS_ATOM03 = 'http://purl.org/atom/ns#';
my $NS_RDF = $KNOWN_NS{rdf};
my $NS_RSS1 = 'http://purl.org/rss/1.0/';
my $NS_DC = $KNOWN_NS{dc};
my $NS_CONTENT = $KNOWN_NS{content};

my %XML_ENTITY = (lt => '<', gt => '>', amp => '&', quot => '"', apos => "'");

sub char_ref {
    my ($n) = @_;
    return undef if $n > 0x10FFFF || ($n >= 0xD800 && $n <= 0xDFFF) || $n == 0;
    return chr $n;
}

sub xml_text {
    my ($t) = @_;
    $t =~ s{&(#[0-9]+|#[xX][0-9A-Fa-f]+|[A-Za-z]+);}{
        my $e = $1;
        my $c = $e =~ /^#[xX](.*)/ ? char_ref(hex $1) : $e =~ /^#(.*)/ ? char_ref($1) : $XML_ENTITY{$e};
        defined $c ? $c : "&$e;"
    }ge;
    return $t;
}

sub line_of { my ($text, $pos) = @_; return 1 + (substr($text, 0, $pos) =~ tr/\n//) }

# The document's characters: the byte-order mark, the XML declaration's encoding, else the HTTP
# header's charset, else UTF-8.
sub xml_characters {
    my ($bytes, $content_type) = @_;
    return decode('UTF-16', $bytes) if $bytes =~ /^(\xFE\xFF|\xFF\xFE)/;
    $bytes =~ s/^\xEF\xBB\xBF//;
    my $charset = 'UTF-8';
    if ($bytes =~ /^\s*<\?xml[^>]*?encoding\s*=\s*["']([A-Za-z0-9._:-]+)["']/) {
        $charset = $1;
    } elsif (($content_type // '') =~ /charset\s*=\s*"?([A-Za-z0-9._:-]+)/i) {
        $charset = $1;
    }
    $charset = 'cp932' if $charset =~ /^(shift[_-]?jis|sjis|x-sjis|windows-31j|cp932)$/i;
    $charset = 'euc-jp' if $charset =~ /^(euc-jp|x-euc-jp)$/i;
    my $enc = Encode::find_encoding($charset) // Encode::find_encoding('UTF-8');
    return $enc->decode($bytes);  # a broken sequence becomes U+FFFD, the rest stays
}

# The document element, or dies with a reason (characters) and the line.
sub parse_xml {
    my ($text) = @_;
    my $root;
    my @stack;          # open elements: [node, qname, { prefix => uri }]
    my @scopes = ({ %KNOWN_NS });
    pos($text) = 0;
    my $len = length $text;
    while (pos($text) < $len) {
        my $at = pos($text);
        if ($text =~ /\G([^<]+)/gc) {
            my $t = $1;
            if (@stack) {
                push @{ $stack[-1][0]{kids} }, xml_text($t);
            } elsif ($t =~ /\S/) {
                die ['要素の外に文字があります', line_of($text, $at)];
            }
        } elsif ($text =~ /\G<!\[CDATA\[(.*?)\]\]>/gcs) {
            push @{ $stack[-1][0]{kids} }, $1 if @stack;
        } elsif ($text =~ /\G<!--.*?-->/gcs || $text =~ /\G<\?.*?\?>/gcs) {
        } elsif ($text =~ /\G<!DOCTYPE(?:[^\[>]*\[.*?\])?[^>]*>/gcs) {
        } elsif ($text =~ /\G<\/\s*([^\s>]+)\s*>/gc) {
            my $qname = $1;
            my ($k) = grep { $stack[$_][1] eq $qname } reverse 0 .. $#stack;
            # A stray end tag is passed over; one that closes an outer element closes the
            # elements left open inside it too (HTML written into a feed without escaping).
            next unless defined $k;
            splice @stack, $k;
            splice @scopes, $k + 1;
        } elsif ($text =~ /\G<([A-Za-z_:][^\s\/>]*)((?:\s+[^\s=\/>]+\s*=\s*(?:"[^"]*"|'[^']*'))*)\s*(\/?)>/gc) {
            my ($qname, $attrtext, $empty) = ($1, $2, $3);
            my %raw;
            while ($attrtext =~ /([^\s=]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g) {
                $raw{$1} = xml_text(defined $2 ? $2 : $3);
            }
            my %scope = %{ $scopes[-1] };
            for (keys %raw) {
                if ($_ eq 'xmlns') { $scope{''} = $raw{$_} }
                elsif (/^xmlns:(.+)$/) { $scope{$1} = $raw{$_} }
            }
            my ($prefix, $local) = $qname =~ /^([^:]*):(.+)$/ ? ($1, $2) : ('', $qname);
            my %attrs;
            for (keys %raw) {
                next if /^xmlns(:|$)/;
                if (/^([^:]+):(.+)$/) { $attrs{ ($scope{$1} // $1) . " $2" } = $raw{$_} }
                else { $attrs{$_} = $raw{$_} }
            }
            my $node = { ns => $scope{$prefix} // ($prefix eq '' ? '' : $prefix), name => $local,
                         attrs => \%attrs, kids => [] };
            if (@stack) {
                push @{ $stack[-1][0]{kids} }, $node;
            } elsif (!$root) {
                $root = $node;
            } else {
                die ['文書の要素が二つあります', line_of($text, $at)];
            }
            if (!$empty) {
                push @stack, [$node, $qname];
                push @scopes, \%scope;
            }
        } elsif (substr($text, $at) !~ />/) {
            die ['最後の「<」から先が閉じていません (途中で切れています)', line_of($text, $at)];
        } else {
            die ['「<」の後が要素として読めません', line_of($text, $at)];
        }
    }
    die ['文書の要素がありません', 1] unless $root;
    die [sprintf('<%s> が閉じないまま終わっています (途中で切れています)', sjis($stack[-1][1])), line_of($text, $len)] if @stack;
    return $root;
}

sub kids_named {
    my ($node, $name, @ns) = @_;
    return grep { ref $_ && $_->{name} eq $name && in_ns($_->{ns}, @ns) } @{ $node->{kids} };
}

sub in_ns {
    my ($ns, @ns) = @_;
    return 1 unless @ns;
    for (@ns) { return 1 if $ns eq $_ }
    return 0;
}

sub kid { my @k = kids_named(@_); return $k[0] }

# The text of an element: its text and CDATA, its child elements' text too.
sub text_of {
    my ($node) = @_;
    return '' unless $node;
    return join '', map { ref $_ ? text_of($_) : $_ } @{ $node->{kids} };
}

sub has_elements { my ($node) = @_; return grep { ref $_ } @{ $node->{kids} } }

sub html_escape { (my $t = $_[0]) =~ s/&/&amp;/g; $t =~ s/</&lt;/g; $t =~ s/>/&gt;/g; return $t }

# The element's content as HTML source. Text alone (escaped or in CDATA) is HTML source as it
# stands; child elements (Atom's xhtml, or HTML a feed did not escape) are written back as markup.
sub markup_of {
    my ($node) = @_;
    return '' unless $node;
    return text_of($node) unless has_elements($node);
    return join '', map {
        !ref $_ ? html_escape($_)
        : @{ $_->{kids} } ? '<' . $_->{name} . attrs_markup($_) . '>' . markup_of($_) . '</' . $_->{name} . '>'
        : '<' . $_->{name} . attrs_markup($_) . ' />'
    } @{ $node->{kids} };
}

sub attrs_markup {
    my ($node) = @_;
    my $a = $node->{attrs};
    return join '', map { (my $n = $_) =~ s/^.* //; sprintf ' %s="%s"', $n, html_escape($a->{$_}) } sort keys %$a;
}

# ---- HTML to text ----

my %HTML_ENTITY = (
    nbsp => ' ', amp => '&', lt => '<', gt => '>', quot => '"', apos => "'", hellip => "\x{2026}",
    mdash => "\x{2014}", ndash => "\x{2013}", lsquo => "\x{2018}", rsquo => "\x{2019}", ldquo => "\x{201C}",
    rdquo => "\x{201D}", laquo => "\x{AB}", raquo => "\x{BB}", copy => "\x{A9}", reg => "\x{AE}",
    trade => "\x{2122}", yen => "\x{A5}", euro => "\x{20AC}", pound => "\x{A3}", cent => "\x{A2}",
    middot => "\x{B7}", bull => "\x{2022}", times => "\x{D7}", divide => "\x{F7}", deg => "\x{B0}",
    plusmn => "\x{B1}", sect => "\x{A7}", para => "\x{B6}", larr => "\x{2190}", rarr => "\x{2192}",
    uarr => "\x{2191}", darr => "\x{2193}", hearts => "\x{2665}", star => "\x{2606}", thinsp => ' ',
    ensp => ' ', emsp => ' ', zwj => "\x{200D}", zwnj => "\x{200C}", shy => '', iexcl => "\x{A1}",
    iquest => "\x{BF}", eacute => "\x{E9}", egrave => "\x{E8}", aacute => "\x{E1}", agrave => "\x{E0}",
    uuml => "\x{FC}", ouml => "\x{F6}", auml => "\x{E4}", szlig => "\x{DF}", ccedil => "\x{E7}",
    ntilde => "\x{F1}", oacute => "\x{F3}", iacute => "\x{ED}", uacute => "\x{FA}", prime => "\x{2032}",
);

# Entities and character references decoded once; one that is not known stays as it stands.
sub html_entities {
    my ($t) = @_;
    $t =~ s{&(#[0-9]+|#[xX][0-9A-Fa-f]+|[A-Za-z][A-Za-z0-9]*);}{
        my $e = $1;
        my $c = $e =~ /^#[xX](.*)/ ? char_ref(hex $1) : $e =~ /^#(.*)/ ? char_ref($1) : $HTML_ENTITY{$e} // $HTML_ENTITY{lc $e};
        defined $c ? $c : "&$e;"
    }ge;
    return $t;
}

my $BLOCK = qr/p|div|br|ul|ol|dl|dt|dd|h[1-6]|tr|table|blockquote|pre|hr|section|article|figure|figcaption|header|footer/i;

# Looks like HTML markup: text that a feed calls plain but is not.
sub looks_like_html { return $_[0] =~ /<\/?(?:$BLOCK|li|a|b|i|em|strong|span|img|font|small|code)\b[^<>]*>/i }

sub reduce_html {
    my ($html) = @_;
    # HTML escaped twice: not one tag, but escaped ones. Decoded once more, then read.
    $html = html_entities($html) if $html !~ /<[A-Za-z\/!]/ && $html =~ /&lt;\/?[A-Za-z][^&]*&gt;/;
    return reduce_html_once($html);
}

sub reduce_html_once {
    my ($h) = @_;
    $h =~ s/<!--.*?-->//gs;
    $h =~ s/<(script|style)\b.*?<\/\1\s*>//gis;
    # Line ends in HTML source are blanks and the tags make the lines; text without any tag keeps
    # its own lines.
    # (ASCII blanks only: an ideographic space that begins a paragraph stays.)
    $h =~ s/[ \t\r\n\f]+/ /g if $h =~ /<[A-Za-z\/!]/;
    $h =~ s/\r\n?/\n/g;
    $h =~ s{<img\b[^>]*?\balt\s*=\s*(?:"([^"]*)"|'([^']*)')[^>]*>}{ my $a = $1 // $2; $a ne '' ? "[$a]" : '' }gie;
    $h =~ s/<br\b[^>]*>/\n/gi;
    $h =~ s/<li\b[^>]*>/\n\x{30FB}/gi;  # a bullet
    $h =~ s/<\/li\s*>//gi;
    $h =~ s/<\/?(?:$BLOCK)\b[^>]*>/\n\n/gi;
    $h =~ s/<[A-Za-z\/!][^>]*>//g;
    $h = html_entities($h);
    my @lines = map { s/^[ \t]+|[ \t]+$//gr } split /\n/, $h;
    my $text = join "\n", @lines;
    $text =~ s/\n{3,}/\n\n/g;
    $text =~ s/^\n+|\n+$//g;
    return $text;
}

# A title: entities decoded once more (titles carry them, often escaped twice), tags dropped, one
# line.
sub title_text {
    my ($node, $is_html) = @_;
    my $t = $is_html ? reduce_html(markup_of($node)) : html_entities(text_of($node));
    $t =~ s/[ \t\r\n\f]+/ /g;
    $t =~ s/^ | $//g;
    return $t;
}

# ---- dates ----

my %MONTH = (jan => 1, feb => 2, mar => 3, apr => 4, may => 5, jun => 6, jul => 7, aug => 8, sep => 9,
             oct => 10, nov => 11, dec => 12);
my %ZONE = (ut => 0, utc => 0, gmt => 0, z => 0, est => -5, edt => -4, cst => -6, cdt => -5, mst => -7,
            mdt => -6, pst => -8, pdt => -7, jst => 9, kst => 9, cet => 1, cest => 2, bst => 1);

sub zone_seconds {
    my ($z) = @_;
    return 0 unless defined $z && $z ne '';
    return ($1 eq '-' ? -1 : 1) * ($2 * 3600 + $3 * 60) if $z =~ /^([+-])(\d\d):?(\d\d)$/;
    return ($1 eq '-' ? -1 : 1) * $2 * 3600 if $z =~ /^([+-])(\d\d?)$/;
    return $ZONE{lc $z} * 3600 if exists $ZONE{lc $z};
    return 0;
}

sub utc_time {
    my ($y, $mo, $d, $h, $mi, $s) = @_;
    return undef unless $mo >= 1 && $mo <= 12 && $d >= 1 && $d <= 31 && $h <= 23 && $mi <= 59 && $s <= 60;
    $s = 59 if $s == 60;
    my $t = eval { timegm($s, $mi, $h, $d, $mo - 1, $y) };
    return $t;
}

# Seconds since 1970 for an RFC 822 date (any zone, with or without the day's name and the
# seconds, a two-digit year), an RFC 3339 / W3C date (dc:date may be a day alone), or undef.
sub parse_date {
    my ($d) = @_;
    return undef unless defined $d;
    $d =~ s/^\s+|\s+$//g;
    if ($d =~ /^(\d{4})-(\d\d)(?:-(\d\d))?(?:[Tt ](\d\d):(\d\d)(?::(\d\d)(?:[.,]\d+)?)?\s*([Zz]|[+-]\d\d:?\d\d)?)?$/) {
        my $t = utc_time($1, $2, $3 // 1, $4 // 0, $5 // 0, $6 // 0);
        return undef unless defined $t;
        # A date without a zone is taken as Japan time, as the articles are read.
        return $t - (defined $7 ? zone_seconds($7) : $JST);
    }
    if ($d =~ /^(?:[A-Za-z]+,?\s*)?(\d{1,2})\s+([A-Za-z]{3})[a-z]*\.?\s+(\d{2,4})\s+(\d{1,2}):(\d\d)(?::(\d\d))?\s*([A-Za-z]+|[+-]\d{2}:?\d{2})?/) {
        my ($day, $mon, $y) = ($1, $MONTH{lc $2}, $3);
        return undef unless $mon;
        $y += $y < 50 ? 2000 : 1900 if $y < 100;
        my $t = utc_time($y, $mon, $day, $4, $5, $6 // 0);
        return undef unless defined $t;
        return $t - zone_seconds($7 // 'GMT');
    }
    return undef;
}

# "YY/MM/DD,HH:MM" in Japan time for the status line of an article.
sub japan_date {
    my ($t) = @_;
    my @g = gmtime($t + $JST);
    return sprintf '%02d/%02d/%02d,%02d:%02d', $g[5] % 100, $g[4] + 1, $g[3], $g[2], $g[1];
}

# ---- the three formats ----

sub absolute_url {
    my ($href, $base) = @_;
    return '' unless defined $href && $href ne '';
    return $href if $href =~ m{^[A-Za-z][A-Za-z0-9+.-]*:};
    return $href unless defined $base && $base =~ m{^([A-Za-z][A-Za-z0-9+.-]*:)(//[^/?#]*)?([^?#]*)};
    my ($scheme, $auth, $path) = ($1, $2 // '', $3);
    return "$scheme$href" if $href =~ m{^//};
    return "$scheme$auth$href" if $href =~ m{^/};
    (my $dir = $path) =~ s{[^/]*$}{};
    $dir = '/' if $dir eq '';
    return "$scheme$auth$dir$href";
}

# RSS 2.0 "author" is "mail (Name)" or a mail address; dc:creator a name.
sub rss_author {
    my ($text) = @_;
    $text = html_entities($text // '');
    $text =~ s/^\s+|\s+$//g;
    return ($1, $2) if $text =~ /^(\S+@\S+)\s*\((.+)\)$/;
    return ($2, $1) if $text =~ /^(.+?)\s*<(\S+@\S+)>$/;
    return ($text, '') if $text =~ /^\S+@\S+$/;
    return ('', $text);
}

# The feed as { kind, title, items => [ { id, title, author, mail, time, text, link } ] }, or dies
# with a reason.
sub read_feed {
    my ($root, $url) = @_;
    my %feed = (items => []);
    if ($root->{name} eq 'rss' && $root->{ns} eq '') {
        my $channel = kid($root, 'channel') or die ['<rss> に <channel> がありません', 0];
        %feed = (kind => 'RSS ' . ($root->{attrs}{version} // ''), title => title_text(kid($channel, 'title', ''), 0));
        my $feed_author = text_of(kid($channel, 'creator', $NS_DC)) || text_of(kid($channel, 'managingEditor', ''));
        for my $item (kids_named($channel, 'item', '')) {
            one_item(\%feed, sub {
                my $guid = kid($item, 'guid', '');
                my $link = text_of(kid($item, 'link', ''));
                $link =~ s/^\s+|\s+$//g;
                my $guid_text = $guid ? text_of($guid) =~ s/^\s+|\s+$//gr : '';
                $link = $guid_text if $link eq '' && $guid && ($guid->{attrs}{isPermaLink} // 'true') ne 'false'
                                      && $guid_text =~ m{^https?://};
                my ($mail, $name) = rss_author(text_of(kid($item, 'author', '')));
                $name = html_entities(text_of(kid($item, 'creator', $NS_DC))) if $name eq '';
                my $body = kid($item, 'encoded', $NS_CONTENT) // kid($item, 'description', '');
                return {
                    id => $guid_text ne '' ? $guid_text : $link,
                    title => title_text(kid($item, 'title', ''), 0),
                    name => $name ne '' ? $name : html_entities($feed_author), mail => $mail,
                    time => parse_date(text_of(kid($item, 'pubDate', '')) || text_of(kid($item, 'date', $NS_DC))),
                    text => reduce_html(markup_of($body)),
                    link => absolute_url($link, $url),
                };
            });
        }
    } elsif ($root->{name} eq 'RDF' && $root->{ns} eq $NS_RDF) {
        my $channel = kid($root, 'channel', $NS_RSS1, '');
        %feed = (kind => 'RSS 1.0', title => title_text($channel && kid($channel, 'title', $NS_RSS1, ''), 0));
        my $feed_author = $channel ? text_of(kid($channel, 'creator', $NS_DC)) : '';
        for my $item (kids_named($root, 'item', $NS_RSS1, '')) {
            one_item(\%feed, sub {
                my $link = text_of(kid($item, 'link', $NS_RSS1, ''));
                $link =~ s/^\s+|\s+$//g;
                my $about = $item->{attrs}{"$NS_RDF about"} // '';
                my $name = html_entities(text_of(kid($item, 'creator', $NS_DC)));
                my $body = kid($item, 'encoded', $NS_CONTENT) // kid($item, 'description', $NS_RSS1, '');
                return {
                    id => $about ne '' ? $about : $link,
                    title => title_text(kid($item, 'title', $NS_RSS1, ''), 0),
                    name => $name ne '' ? $name : html_entities($feed_author), mail => '',
                    time => parse_date(text_of(kid($item, 'date', $NS_DC))),
                    text => reduce_html(markup_of($body)),
                    link => absolute_url($link, $url),
                };
            });
        }
    } elsif ($root->{name} eq 'feed' && ($root->{ns} eq $NS_ATOM || $root->{ns} eq $NS_ATOM03)) {
        my $ns = $root->{ns};
        my $base = absolute_url($root->{attrs}{"$KNOWN_NS{xml} base"}, $url) || $url;
        %feed = (kind => 'Atom', title => atom_text(kid($root, 'title', $ns), 1));
        my ($feed_name, $feed_mail) = atom_person(kid($root, 'author', $ns), $ns);
        for my $entry (kids_named($root, 'entry', $ns)) {
            one_item(\%feed, sub {
                my ($name, $mail) = atom_person(kid($entry, 'author', $ns), $ns);
                ($name, $mail) = ($feed_name, $feed_mail) if $name eq '' && $mail eq '';
                my $entry_base = absolute_url($entry->{attrs}{"$KNOWN_NS{xml} base"}, $base) || $base;
                my $link = atom_link($entry, $ns, $entry_base);
                my $id = text_of(kid($entry, 'id', $ns)) =~ s/^\s+|\s+$//gr;
                my $date = text_of(kid($entry, 'published', $ns)) || text_of(kid($entry, 'issued', $ns))
                           || text_of(kid($entry, 'updated', $ns)) || text_of(kid($entry, 'modified', $ns));
                my $content = kid($entry, 'content', $ns);
                $content = undef if $content && ($content->{attrs}{src} // '') ne '';
                return {
                    id => $id ne '' ? $id : $link,
                    title => atom_text(kid($entry, 'title', $ns), 1),
                    name => $name, mail => $mail,
                    time => parse_date($date),
                    text => atom_text($content // kid($entry, 'summary', $ns), 0),
                    link => $link,
                };
            });
        }
    } else {
        my $what = ($root->{ns} ne '' ? "{$root->{ns}}" : '') . $root->{name};
        die [sprintf('RSS でも Atom でもありません (文書の要素が <%s>)', sjis($what)), 0];
    }
    return \%feed;
}

# One item of a feed, made by $make: an item that cannot be read is left out (and not marked seen),
# the others are read all the same.
sub one_item {
    my ($feed, $make) = @_;
    my $item = eval { $make->() };
    if ($item) {
        push @{ $feed->{items} }, $item;
    } else {
        (my $why = $@) =~ s/\s+/ /g;
        status('読めない項目を飛ばしました: ', sjis($why));
    }
}

# An Atom text construct: type "text" (the default), "html" or "xhtml".
sub atom_text {
    my ($node, $one_line) = @_;
    return '' unless $node;
    my $type = lc($node->{attrs}{type} // 'text');
    my $is_html = $type eq 'html' || $type eq 'xhtml' || $type =~ m{^text/html} || $type =~ /xhtml/;
    return title_text($node, $is_html) if $one_line;
    return reduce_html(markup_of($node)) if $is_html;
    my $t = text_of($node);
    # Plain text in a feed that calls everything text: HTML all the same.
    return reduce_html($t) if looks_like_html($t);
    $t =~ s/\r\n?/\n/g;
    $t =~ s/^\s*\n|\s+$//g;
    return $t;
}

sub atom_person {
    my ($node, $ns) = @_;
    return ('', '') unless $node;
    my $name = html_entities(text_of(kid($node, 'name', $ns)));
    my $mail = text_of(kid($node, 'email', $ns));
    s/^\s+|\s+$//g for $name, $mail;
    return ($name, $mail);
}

sub atom_link {
    my ($entry, $ns, $base) = @_;
    my @links = grep { ($_->{attrs}{href} // '') ne '' } kids_named($entry, 'link', $ns);
    my @alternate = grep { lc($_->{attrs}{rel} // 'alternate') eq 'alternate' } @links;
    my ($best) = (grep({ ($_->{attrs}{type} // 'text/html') =~ m{html}i } @alternate), @alternate);
    return $best ? absolute_url($best->{attrs}{href}, $base) : '';
}

# ---- the article file ----

sub article_lines {
    my ($item, $settings) = @_;
    my $title = $item->{title};
    if ($title eq '') {  # a title from the text's first line
        $title = (split /\n/, $item->{text})[0] // '';
        $title = substr($title, 0, 40) . "\x{2026}" if length $title > 41;
    }
    $title = decode('cp932', '(無題)') if $title eq '';
    $title = "[$settings->{feed}] $title" if $settings->{feedname} && $settings->{feed} ne '';
    my $name = $item->{name} ne '' ? $item->{name} : $settings->{feed} ne '' ? $settings->{feed} : $settings->{host};
    my @body;
    my $link = $item->{link};
    push @body, $link, '' if $settings->{linkpos} eq 'top' && $link ne '';
    push @body, split /\n/, $item->{text};
    push @body, '', $link if $settings->{linkpos} eq 'bottom' && $link ne '';
    shift @body while @body && $body[0] eq '';
    pop @body while @body && $body[-1] eq '';
    my @lines = ('T ' . one_line($title), 'N ' . one_line($name), 'E ' . one_line($item->{mail}),
                 "S $item->{number},*,$item->{date}", 'M');
    # A line "." alone would end the body early.
    push @lines, map { $_ eq '.' ? '. ' : $_ } @body;
    push @lines, '.';
    return @lines;
}

sub write_articles {
    my ($lines, $last) = @_;
    my $name = sprintf 'feed_%06d.cm$', $last;
    for (my $n = 2; -e $name; ++$n) { $name = sprintf 'feed_%06d_%d.cm$', $last, $n }
    my $tmp = "$name.tmp";
    open my $fh, '>:raw', $tmp or die "cannot write $tmp: $!\n";
    print $fh encode('UTF-8', "\x{FEFF}" . join('', map { "$_\r\n" } @$lines));
    close $fh or die "cannot write $tmp: $!\n";
    rename $tmp, $name or die "cannot rename $tmp: $!\n";
    return $name;
}

# ---- the run ----

# A post run: a feed takes no posts. The reason is the last line, and the exit code 1 keeps the
# post as unsent.
if (@ARGV && $ARGV[0] eq 'post') {
    status('ニュースフィードは読むだけのフォルダです。投稿はできません (記事のリンク先のページから書いてください)');
    exit 1;
}

my $ini = read_settings();
my $basic = $ini->{basic} // {};
my $url = $basic->{url} // '';
$url =~ s/^\s+|\s+$//g;
if ($url !~ m{^https?://[^/]+}i) {
    status('URL が設定されていません (フィードのアドレス http://... または https://...)');
    exit 1;
}
my $https = $url =~ /^https:/i;

my %settings = (
    firstcount => ($basic->{firstcount} // '') =~ /^\s*(\d+)\s*$/ ? $1 : 20,
    linkpos => ($basic->{linkpos} // '') =~ /^(top|bottom|none)$/i ? lc $1 : 'bottom',
    feedname => ($basic->{feedname} // '') eq '1',
);
my $agent = ($basic->{agent} // '') ne '' ? $basic->{agent} : 'cm_feed.pl';
my $proxy = proxy_for($basic->{proxy}, $https ? 'https' : 'http');
my %tls = (verify_SSL => 1);
$tls{SSL_options} = { SSL_ca_file => $ENV{SSL_CERT_FILE} } if ($ENV{SSL_CERT_FILE} // '') ne '';
my $http = HTTP::Tiny->new(agent => $agent, timeout => 60, %tls,
                           proxy => $proxy, http_proxy => $proxy, https_proxy => $proxy, no_proxy => []);
if ($https) {
    # The modules for TLS, and the authorities' certificates to check the site's against.
    my ($ok, $why) = $http->can_ssl;
    if (!$ok) {
        $why =~ s/\s+/ /g;
        $why =~ s/^ | $//g;
        if ($why =~ /must be installed/) {
            status('この Perl には https に必要なモジュールがありません (IO::Socket::SSL 1.42 以上と Net::SSLeay 1.49 以上): ', $why);
        } else {
            status('証明書の確認に使う認証局の証明書ファイルが見つかりません (SSL_CERT_FILE か Mozilla::CA): ', $why);
        }
        exit 1;
    }
}

my $state = read_state();
my %headers = (Accept => 'application/rss+xml, application/rdf+xml, application/atom+xml, application/xml;q=0.9, text/xml;q=0.9, */*;q=0.1');
# The ETag and Last-Modified belong to the address they came from.
if (($state->{url} // '') eq $url) {
    $headers{'If-None-Match'} = $state->{etag} if ($state->{etag} // '') ne '';
    $headers{'If-Modified-Since'} = $state->{modified} if ($state->{modified} // '') ne '';
}

status('取得中: ', $url, $proxy ? " (proxy $proxy)" : '');
my $res = $http->get($url, { headers => \%headers });
my $now = time;

# The post definitions go into every article file: a reply to this folder is refused by the post
# run above with its reason, and definitions left by another script never send to the feed.
my @out = ('#P:new,$SCRIPT,""', '#F:reply,$SCRIPT,""');

if ($res->{status} == 304) {
    write_articles(\@out, $state->{next} - 1);
    status('新しい記事はありません (304 Not Modified)');
    exit 0;
}
if ($res->{status} == 599) {
    (my $why = $res->{content} // '') =~ s/\s+/ /g;
    $why =~ s/^ | $//g;
    if ($why =~ /certificate verify failed|verify failed|certificate/i) {
        status('サーバーの証明書を確認できません (信頼できない発行者、期限切れ、または名前の違い): ', $why);
    } elsif ($why =~ /IO::Socket::SSL|Net::SSLeay|SSL support/i) {
        status('この Perl には https に必要なモジュールがありません: ', $why);
    } else {
        status('フィードに接続できません: ', $why);
    }
    exit 1;
}
if (!$res->{success}) {
    status('取得できません: ', "$res->{status} $res->{reason}");
    exit 1;
}

my $feed = eval {
    my $root = parse_xml(xml_characters($res->{content} // '', $res->{headers}{'content-type'}));
    read_feed($root, $url);
};
if (!$feed) {
    my $e = $@;
    if (ref $e eq 'ARRAY') {
        my ($why, $line) = @$e;
        status('フィードの形式がわかりません: ', $line ? sprintf('%d 行目: ', $line) : '', $why,
               ' (何も取り込まず、次の受信でもう一度読みます)');
    } else {
        $e =~ s/\s+/ /g;
        status('フィードを読めません: ', $e);
    }
    exit 1;
}

# Items without an id, a guid or a link are known by their text.
my $index = 0;
for my $item (@{ $feed->{items} }) {
    $item->{id} = 'md5:' . md5_hex(encode('UTF-8', join "\n", $item->{title}, $item->{text}, $item->{time} // ''))
        if $item->{id} eq '';
    $item->{index} = $index++;
}
my %in_feed;
my @new;
for my $item (@{ $feed->{items} }) {
    next if $in_feed{ $item->{id} }++;  # the same item twice in one feed
    if (my $seen = $state->{seen}{ $item->{id} }) {
        $seen->{time} = $now;
    } else {
        push @new, $item;
    }
}
# Oldest first; an item without a date counts as now, and feeds list the newest first.
@new = sort { ($a->{time} // $now) <=> ($b->{time} // $now) || $b->{index} <=> $a->{index} } @new;
# The first read of this address (another address is another feed, though its items already seen
# stay seen): FIRSTCOUNT applies.
my $first_run = ($state->{url} // '') ne $url;
my $skipped = 0;
if ($first_run && $settings{firstcount} > 0 && @new > $settings{firstcount}) {
    $skipped = @new - $settings{firstcount};
    my @old = splice @new, 0, $skipped;
    $state->{seen}{ $_->{id} } = { number => 0, time => $now } for @old;
}

$settings{feed} = $feed->{title} // '';
($settings{host} = $url) =~ s{^\w+://([^/:?#]+).*$}{$1}s;  # a name for items without author or feed title
for my $item (@new) {
    my $t = $item->{time} // $now;
    $t = $now if $t < 315500400 + 86400 || $t > 3471292800 - 86400;  # what YY/MM/DD holds: 1980 to 2079
    $item->{date} = japan_date($t);
    $item->{number} = $state->{next}++;
}
for my $item (@new) {
    my @lines = eval { article_lines($item, \%settings) };
    if (!@lines) {
        status('記事を書けません: ', sjis($item->{title}), ': ', $@ =~ s/\s+/ /gr);
        next;
    }
    push @out, @lines;
    $state->{seen}{ $item->{id} } = { number => $item->{number}, time => $now };
}
$state->{url} = $url;
$state->{etag} = $res->{headers}{etag} // '';
$state->{modified} = $res->{headers}{'last-modified'} // '';
# Last-Modified has whole seconds: a change in the same second as this answer would hide behind a
# 304 next time. Such a Last-Modified is not kept (the ETag, or the ids, tell what is new).
{
    my $lm = parse_date($state->{modified});
    my $date = parse_date($res->{headers}{date}) // $now;
    $state->{modified} = '' if !defined $lm || $lm >= $date;
}
# Numbers that never reached an article (none, as a rule) are not given again either.
write_articles(\@out, $state->{next} - 1);
write_state($state, $now);
status(sprintf('%d 件の新しい記事', scalar @new), $skipped ? sprintf(' (初回のため古い %d 件は読み飛ばしました)', $skipped) : '',
       ' - ', sjis($feed->{title}), ' (', $feed->{kind} =~ s/\s+$//r, ')');
exit 0;
