// Article files to mail messages. A BBS script leaves its articles in "*.cm$" files in the BBS
// folder; each file becomes a list of complete message texts (header block, empty line, body,
// every line ended by CR LF, not dot-stuffed) that the POP3 service serves unchanged.
//
// Article file (Shift_JIS text; lines end at CR LF, CR or LF; the last line needs none):
//   #Kxvalue      leading "#" lines: value (from the 4th character) stored under key K of
//                 section "CMT_headders" of the folder's "zodo_BBS.ini"
//   T title       field lines: tag, one separator character, value from the 3rd character
//   N name        T title, N author's name, E address, S status (comma text:
//   E address       number or "*", answered number or "*", YY/MM/DD, HH:MM), other tags ignored
//   S 12,3,02/03/04,12:34
//   M             ends the field lines
//   body lines...
//   .             ends the body
//
// The messages come out in the reverse of their order in the file. The title and the author's
// name go through the host's header encoder (ISO-2022-JP encoded words), each NUL in them made a
// blank first; everything else is carried as it stands.
//
// A file that begins with the UTF-8 byte-order mark is UTF-8 text instead (characters, not bytes,
// are then the unit of the separators above). Its messages say "charset=UTF-8": the title and the
// name become UTF-8 encoded words made here (the host's encoder goes through Shift_JIS and would
// lose what Shift_JIS lacks), and the body travels in Base64, because the host keeps a message as
// text: the direct fetch hands it over as a C string, the mail client's store and its readers
// expect lines of a bounded length in 7-bit text, and Base64 gives exactly that whatever the
// article holds (a NUL, a line of any length, every character). The "#" values are stored in
// Shift_JIS like every other setting, a character Shift_JIS lacks as a reference "&#128512;".
// A file with the mark that is not valid UTF-8 is not converted at all: it stays for its script's
// author to see, and nothing half-decoded is delivered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/MessageList.h"

// Encodes a Shift_JIS header text for a message header, as BKA_MIMEHeader(text, "ISO-2022-JP",
// 0, 1) does.
using THeaderEncoder = std::function<std::string(const std::string&)>;

// Everything the conversion of one file depends on besides the files themselves.
struct TArticleConversionOptions {
  THeaderEncoder EncodeHeader;  // empty: texts are used as they stand
  bool EdMax = false;           // the global setting "EdMax"
  // The file is left in place, for a caller that removes it only once the messages are stored.
  bool KeepFile = false;
};

struct TArticleConversionResult {
  enum TOutcome {
    acConverted,       // the file was read and converted (possibly to no message) and deleted,
                       // unless the options keep it
    acFileUnreadable,  // the file vanished or could not be read: nothing converted, file left
    acSettingsUnreadable,  // the folder's settings could not be read: nothing converted, file left
    acInvalidText,     // it begins with the UTF-8 mark but is not UTF-8: nothing converted or
                       // stored, file left; Error says where
  };
  TOutcome Outcome = acConverted;
  TMessageList Messages;              // last article of the file first
  int SkippedArticles = 0;            // articles whose status has fewer than four items
  std::string FirstSkippedTitle;      // the title of the first of them, as it stands in the file
  size_t FirstSkippedItems = 0;       // and how many status items it had
  bool SettingsSaved = true;          // false when "CMT_headders" could not be written back
  bool FileDeleted = false;
  std::string Error;                  // why the file or its settings failed, for a status text
  // Not converted, and it never will be: the file cannot be read for a lasting reason (access
  // denied, a read error: platform::FileError::Lasting). A file that vanished, one held by another
  // process and one whose folder settings cannot be read may convert next time. A file that is
  // not valid UTF-8 fails the same way every time too, yet is no lasting failure here: it keeps
  // its name, as the guides promise, for its author to mend in place (qarncheck reads it there)
  // or for a mended script to replace, and each fetch says where it is wrong.
  bool Lasting = false;
};

// Converts the article file at `path` (a full path in Windows form) and deletes it (unless the
// options keep it). The folder
// that holds the file is the BBS folder: its name is the right-hand side of the message
// identifiers and the reply address, its "zodo_BBS.ini" gives "Qarn\EdMaxMode" and receives the
// "CMT_headders" values (the file is rewritten whole, atomically, and only when a value is new).
// An article whose status has fewer than four items is skipped; the others are converted. Takes
// no lock and touches no global state, so it may run on a worker thread; never throws for file
// errors (see the outcome).
TArticleConversionResult ConvertArticleFile(const std::string& path, const TArticleConversionOptions& options);

// ConvertArticleFile for files of any size: the file is read in pieces, never whole, and each
// message goes to `onMessage` as soon as it is made, in the order ConvertArticleFile gives them
// (last article of the file first). The file is kept whatever the options say, and the result's
// Messages stays empty. Memory: about one article and a read buffer, plus a few bytes per article
// of the file (where each begins), whatever the file's size. Nothing reaches `onMessage` from a file
// that is not converted at all (one marked as UTF-8 that is not is checked whole first). An
// exception from `onMessage` ends the conversion and goes to the caller, and the folder's settings
// are then left as they were. So does a read error after messages have gone out (the outcome is
// then acFileUnreadable): the caller drops what it was handed, as it does for an exception.
TArticleConversionResult ConvertArticleFileInPieces(const std::string& path, const TArticleConversionOptions& options,
                                                    const std::function<void(std::string_view message)>& onMessage);

// The conversion proper, on the text of an article file, without touching any file.
struct TArticleText {
  std::vector<std::pair<std::string, std::string>> Headers;  // "CMT_headders" key and value, in order
  TMessageList Messages;                                     // last article first
  int SkippedArticles = 0;         // articles whose status has fewer than four items; lines that
                                   // are all empty (after the last ".") are no article at all
  std::string FirstSkippedTitle;   // the first skipped article's title, as it stands (Shift_JIS
                                   // also for a UTF-8 file)
  size_t FirstSkippedItems = 0;    // and the number of its status items
  bool Utf8 = false;               // the text began with the UTF-8 byte-order mark
  std::string InvalidText;         // not empty: it did, but is not UTF-8; this says where, and
                                   // nothing was converted
};
// `edMaxMode` is the folder's "Qarn\EdMaxMode"; `folderName` the last component of its path.
TArticleText ConvertArticleText(const std::string& text, const std::string& folderName, int32_t edMaxMode,
                                const TArticleConversionOptions& options);

// The status text (without the folder and file, which the caller puts in front) that tells the
// script's author why articles of one file were skipped: the first one's title (its bytes that
// are no whole character shown as "?"), its number of status items, and how many more were
// skipped. "" when none was.
std::string SkippedArticlesNotice(int skipped, const std::string& firstTitle, size_t firstItems);

// The "Date:" value for a status date "YY/MM/DD" and time "HH:MM", as Japan time:
// "Mon, 4 Mar 2002 12:34:00 +0900". Unreadable or out-of-range parts take defaults (year 0,
// month 1, day 1, hour 0, minute 0); a day past the end of its month (30 February) is out of
// range too and becomes day 1, so every date given exists.
std::string FormatArticleDate(const std::string& date, const std::string& time);

namespace conversion_testing {
// The size of the pieces ConvertArticleFileInPieces reads, 1 MB unless set here (0 sets it back):
// tests make it small, so that pieces end at every place of a small file.
void SetPieceSize(size_t bytes);
}  // namespace conversion_testing
