// The create-mailbox dialog under Wine, as a user sees it.
#include "host/CreateMailboxDialog_win32.h"

#include <gtest/gtest.h>

#include "DialogUser.h"

namespace {

class CreateMailboxDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    host = CreateWindowA("STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                         nullptr);
  }
  void TearDown() override { DestroyWindow(host); }
  HWND host = nullptr;
};

// Right below the mail address the dialog says that the name and the address go out with every
// post; the fields and buttons keep their order, and every caption shows whole.
TEST_F(CreateMailboxDialog, SaysTheNameAndAddressAreShownOnTheBoards) {
  TCreateMB dialog(host);
  dialog.YourNameItems = {"山田 太郎"};
  dialog.AddressItems = {"taro@example.jp"};
  dialog.SMTPsvItems = {"smtp.example.jp"};
  int result = 0;
  {
    DialogUser user(TCreateMB::kCaption, [&](DialogUser& u) {
      EXPECT_EQ(u.Text(TCreateMB::idPublishedNote), "名前とメールアドレスは、\r\n投稿のたびに掲示板に載ります。");
      const RECT address = u.Place(TCreateMB::idAddress), note = u.Place(TCreateMB::idPublishedNote),
                 smtp = u.Place(TCreateMB::idSMTPsv), name = u.Place(TCreateMB::idYourName);
      // Place() gives left, top, width, height.
      EXPECT_EQ(note.left, address.left);
      EXPECT_GT(note.top, address.top);
      EXPECT_LT(note.top + note.bottom, smtp.top);
      ExpectPlace(name, 136, 23, 180, -1, "name");
      ExpectPlace(address, 136, 63, 180, -1, "address");
      RECT client;
      GetClientRect(u.dlg, &client);
      EXPECT_EQ(client.right, TCreateMB::kClientWidth);
      EXPECT_GT(client.bottom, TCreateMB::kClientHeight);
      const RECT ok = u.Place(IDOK);
      EXPECT_EQ(ok.top + ok.bottom + 8, client.bottom);  // the buttons stay along the bottom
      ExpectEveryCaptionShown(u.dlg, TCreateMB::kCaption);
      u.Click(IDCANCEL);
    });
    result = dialog.ShowModal();
  }
  EXPECT_EQ(result, IDCANCEL);
}

}  // namespace
