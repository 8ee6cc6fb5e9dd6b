// A message the user sends from a BBS mailbox is parsed for its subject, sender, recipients,
// the article it answers and its body; the user (or another program) may have written anything
// in it. Parsing must be safe, every post must go to a BBS folder of the mailbox, and every host
// allocation must be handed back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PostingHost.h"
#include "host/SendRouting.h"
#include "platform/Platform.h"
#include "posting/Posting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of the test data folder: reading a BBS folder's settings may write its defaults.
  static const std::string root = [] {
    const std::string r = fuzzsupport::ScratchDir("outgoing");
    std::string native = r;
    for (char& c : native)
      if (c == '\\') c = '/';
    const std::string command = "cp -r '" QARN_FIXTURES "/datafolder/.' '" + native + "'";
    if (std::system(command.c_str()) != 0) abort();
    return r;
  }();
  static postinghost::Binding host(root);
  static const std::vector<std::string> folders = BeckyLib->ListBbsFolders("Board.mb\\");

  const std::string message(reinterpret_cast<const char*>(data), size);
  size_t posts = 0;
  // Through send routing, which hands the parser the mailbox's folders as the host names them.
  const int remaining = RouteToBbs("Board.mb\\", message, [&](const std::string& dir, const PostInfo& info) {
    ++posts;
    bool known = false;
    for (const std::string& id : folders) known = known || dir == root + id;
    FUZZ_CHECK(known);
    FUZZ_CHECK(info.Body.empty() || info.Body.compare(info.Body.size() - 2, 2, "\r\n") == 0);
    (void)FillPostTemplate("T=$T&N=$N&E=$E&Sr=$Sr&M=$M", info);
  });
  FUZZ_CHECK(remaining == 0 || remaining == 2);
  FUZZ_CHECK(postinghost::S().allocations == 0);
  return 0;
}
