/*
 * Tests the board settings dialog without windows. ScriptedForm replaces the modal loop, the error
 * display and the script run with recorded callbacks, so each test plays both the user and the
 * helper program. The fixture builds a scratch tree with three cm_ scripts and a board folder. A
 * test then drives either a lone form through Choose, or a whole TBBS::Execute whose DialogFactory
 * hands back a form running the test's user callback. Results are checked in the form's fields and
 * by reading zodo_BBS.ini back.
 */
#include "dialogs/BbsSettingsForm.h"

#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "config/BbsSettings.h"
#include "config/IniDocument.h"
#include "platform/Platform.h"

namespace {

using Lines = std::vector<std::string>;

// The form as a user drives it, without windows: `user` plays the user while the dialog is open.
class ScriptedForm : public TFormBBS {
 public:
  using TFormBBS::TFormBBS;
  // Returns 2 by default, which the tests use as cancel; a callback returning 1 stands for OK.
  std::function<int(ScriptedForm&)> user = [](ScriptedForm&) { return 2; };
  // Stands in for the ".exe" script's "i" run: gets the working directory.
  std::function<RunResult(const std::string&)> script = [](const std::string&) { return runEnded; };
  // errors keeps each text ShowError received. runs keeps each script run as
  // "directory|commandLine", so a test can check both where and how the program was started.
  Lines errors, runs;

  // Control passes straight to the test's callback; its return value becomes what Execute returns.
  int ShowModal() override { return user(*this); }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  // Mirrors a user picking a list entry. LibIndex must be set first, because ReloadScriptDialog
  // reads the chosen script from it.
  void Choose(const std::string& name) {
    LibIndex = FindScript(name);
    ReloadScriptDialog();
  }

 protected:
  // Records the call, then answers with the test's script callback, which may write the settings
  // file in the given directory as the program would.
  RunResult RunScriptAndWait(const std::string& directory, const std::string& commandLine) override {
    runs.push_back(directory + "|" + commandLine);
    return script(directory);
  }
};

// The description sits between #[DIALOG] and #[/DIALOG]. A literal "\n" inside a line separates
// several key=value pairs, so L003 and L004 both arrive. It enables URL and USER, disables PASS,
// and has six L items.
const char kFullScript[] =
    "#!/usr/bin/perl\r\n"
    "#[DIALOG]\r\n"
    "#URL=1\\n_URL=掲示板のアドレス\\nUSER=1\\n_USER=ユーザー名\\nPASS=0\\n_PASS=パスワード\r\n"
    "#L001=掲示板の設定\r\n"
    "#L002=C,sage,sageで書き込む\r\n"
    "#L003=R,order=new,新しい順\\nL004=R,order=old,古い順\r\n"
    "#L005=TS,name,名無し\r\n"
    "#L006=TD,max,50\r\n"
    "#[/DIALOG]\r\n"
    "print \"ok\";\r\n";

class BbsForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own scratch directory named after the test, so files from one test never
    // reach another.
    root = testsupport::MakeScratchDir(std::string("bbsform-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    plugins = root + "scripts";
    testsupport::MakeDir(plugins);
    // The board folder ends with a backslash; file names are appended to it directly.
    folder = root + "Board.mb\\news\\";
    testsupport::MakeDir(root + "Board.mb");
    testsupport::MakeDir(folder);
    testsupport::WriteFile(plugins + "\\cm_full.pl", kFullScript);
    testsupport::WriteFile(plugins + "\\cm_plain.rb", "# no description\nputs 1\n");
    testsupport::WriteFile(plugins + "\\cm_tool.exe", "MZ");
  }
  // Reads the raw bytes, so a test can compare the whole file exactly, blank lines included.
  std::string File() const { return testsupport::ReadFile(folder + "zodo_BBS.ini"); }
  // A standalone form pointed at the board folder, for tests that call Choose without Execute.
  std::unique_ptr<ScriptedForm> Form() {
    auto f = std::make_unique<ScriptedForm>(plugins);
    f->CurrentFolder = folder;
    return f;
  }
  // Runs TBBS::Execute with the form `user` drives.
  int Execute(bool isNew, std::function<int(ScriptedForm&)> user) {
    TBBS bbs(folder, isNew);
    // Every dialog TBBS asks for gets the callback passed to this call.
    bbs.DialogFactory = [&](TBBS&) {
      auto f = std::make_unique<ScriptedForm>(plugins);
      f->user = user;
      return f;
    };
    return bbs.Execute();
  }
  std::string root, plugins, folder;
};

TEST_F(BbsForm, ScriptListIsSortedOncePerFile) {
  testsupport::WriteFile(plugins + "\\cm_Alpha.rb", "");
  testsupport::WriteFile(plugins + "\\cm_full.exe", "");
  testsupport::WriteFile(plugins + "\\cm_v1.2.pl", "");
  testsupport::WriteFile(plugins + "\\cm_notes.txt", "");
  testsupport::WriteFile(plugins + "\\other.pl", "");
  // Only cm_ files ending .pl, .rb or .exe are listed, with prefix and extension dropped. "full"
  // appears twice because cm_full.pl and cm_full.exe both match. cm_notes.txt and other.pl are
  // left out.
  EXPECT_EQ(ListScripts(plugins), (Lines{"Alpha", "full", "full", "plain", "tool", "v1.2"}));
  // A folder that does not exist, and an empty path, both give an empty list.
  EXPECT_EQ(ListScripts(root + "empty"), Lines{});
  EXPECT_EQ(ListScripts(""), Lines{});
}

TEST_F(BbsForm, ChoosingAScriptWithADescriptionAppliesIt) {
  testsupport::WriteFile(folder + "zodo_BBS.ini", "[BASIC]\r\nURL=http://bbs.example.jp/\r\nsage=1\r\n[DIALOG]\r\nHP=1\r\nL009=C,x,old\r\n");
  auto f = Form();
  f->Choose("full");
  EXPECT_TRUE(f->errors.empty());
  EXPECT_TRUE(f->runs.empty());
  const TIniDocument ini(folder + "zodo_BBS.ini");
  // The old DIALOG keys (HP, L009) are gone. The section now holds exactly the script's keys, in
  // its order.
  EXPECT_EQ(ini.ReadSection("DIALOG"), (Lines{"URL", "_URL", "USER", "_USER", "PASS", "_PASS", "L001", "L002", "L003",
                                              "L004", "L005", "L006"}));
  EXPECT_EQ(ini.ReadString("DIALOG", "L003", ""), "R,order=new,新しい順");
  EXPECT_EQ(ini.ReadString("BASIC", "URL", ""), "http://bbs.example.jp/");  // the rest of the file stays
  // The label checks show the slot order: URL is slot 0, USER slot 6, PASS slot 7. PASS=0 leaves
  // its slot disabled.
  const std::array<bool, 8> enabled{true, false, false, false, false, false, true, false};
  EXPECT_EQ(f->EditEnabled, enabled);
  EXPECT_EQ(f->EditLabels[0], "掲示板のアドレス");
  EXPECT_EQ(f->EditLabels[1], "");
  EXPECT_EQ(f->EditLabels[6], "ユーザー名");
  EXPECT_EQ(f->EditLabels[7], "パスワード");  // labelled, though disabled
  ASSERT_TRUE(f->ItemList);
  // Six L keys give five items, because L003 and L004 form one radio group.
  EXPECT_EQ(f->ItemList->Count(), 5u);  // caption, box, group of two, text, number
  EXPECT_TRUE(f->ExtPageShown);
  // sage=1 in BASIC ticks the checkbox at item 1.
  EXPECT_TRUE(static_cast<TCheck&>((*f->ItemList)[1]).Checked);  // loaded from BASIC
}

// After a script with a description, choosing one without any removes the DIALOG section, clears
// all eight slots and the item list, and hides the extended page.
TEST_F(BbsForm, ChoosingAScriptWithoutDescriptionErasesIt) {
  auto f = Form();
  f->Choose("full");
  f->Choose("plain");
  EXPECT_FALSE(TIniDocument(folder + "zodo_BBS.ini").SectionExists("DIALOG"));
  EXPECT_EQ(f->EditEnabled, (std::array<bool, 8>{}));
  EXPECT_EQ(f->EditLabels, (std::array<std::string, 8>{}));
  EXPECT_EQ(f->ItemList->Count(), 0u);
  EXPECT_FALSE(f->ExtPageShown);
}

TEST_F(BbsForm, ChoosingNoScriptOrAMissingOneChangesNothing) {
  const std::string before = "[DIALOG]\r\nURL=1\r\n_URL=x\r\n\r\n";
  testsupport::WriteFile(folder + "zodo_BBS.ini", before);
  auto f = Form();
  f->Choose("full");
  // LibIndex -1 and a listed name with no file both keep the description of "full" in the form and
  // the file, and report no error.
  f->LibIndex = -1;
  f->ReloadScriptDialog();  // no script chosen: "cm_" alone names no file
  f->LibItems.push_back("gone");
  f->Choose("gone");
  EXPECT_TRUE(f->errors.empty());
  EXPECT_TRUE(f->EditEnabled[0]);
  EXPECT_EQ(f->EditLabels[0], "掲示板のアドレス");
  EXPECT_EQ(f->ItemList->Count(), 5u);
  EXPECT_EQ(TIniDocument(folder + "zodo_BBS.ini").ReadString("DIALOG", "L001", ""), "掲示板の設定");
}

// The .exe run happens in the board folder with the quoted path and the argument "i". Before it,
// DIALOG is erased while the rest of the file stays. Afterwards the form reads back the
// description the program wrote.
TEST_F(BbsForm, AProgramScriptWritesItsOwnDescription) {
  testsupport::WriteFile(folder + "zodo_BBS.ini", "[BASIC]\r\nURL=u\r\n[DIALOG]\r\nHP=1\r\n");
  auto f = Form();
  std::string fileDuringRun;
  f->script = [&](const std::string& dir) {
    fileDuringRun = testsupport::ReadFile(dir + "zodo_BBS.ini");
    TIniDocument ini(dir + "zodo_BBS.ini");
    ini.WriteString("DIALOG", "USER", "1");
    ini.WriteString("DIALOG", "_USER", "ID");
    ini.WriteString("DIALOG", "L001", "TS,board,");
    ini.UpdateFile();
    return TFormBBS::runEnded;
  };
  f->Choose("tool");
  EXPECT_EQ(f->runs, (Lines{folder + "|\"" + plugins + "\\cm_tool.exe\" i"}));
  EXPECT_EQ(fileDuringRun.find("DIALOG"), std::string::npos);  // erased before the run
  EXPECT_NE(fileDuringRun.find("URL=u"), std::string::npos);
  EXPECT_TRUE(f->EditEnabled[6]);
  EXPECT_FALSE(f->EditEnabled[2]);
  EXPECT_EQ(f->EditLabels[6], "ID");
  EXPECT_EQ(f->ItemList->Count(), 1u);
  EXPECT_TRUE(f->errors.empty());
}

// A program that never ends, or cannot be started, is reported; the dialog goes on with what the
// file holds.
TEST_F(BbsForm, AProgramScriptThatHangsOrCannotStartIsReported) {
  // For both failures: exactly one error naming the cause and the script file. DIALOG was erased
  // before the run and nothing wrote it again, so the description of "full" is gone as well.
  struct Case {
    TFormBBS::RunResult result;
    const char* message;
  } cases[] = {{TFormBBS::runTimedOut, "スクリプトが終了しませんでした"}, {TFormBBS::runNotStarted, "スクリプトを起動できません"}};
  for (const Case& c : cases) {
    auto f = Form();
    f->Choose("full");
    f->script = [&](const std::string&) { return c.result; };
    f->Choose("tool");
    ASSERT_EQ(f->errors.size(), 1u);
    EXPECT_NE(f->errors[0].find(c.message), std::string::npos);
    EXPECT_NE(f->errors[0].find("cm_tool.exe"), std::string::npos);
    EXPECT_FALSE(f->EditEnabled[0]);  // the file's DIALOG section is gone: so is the description
    EXPECT_FALSE(f->ExtPageShown);
  }
}

TEST_F(BbsForm, AFileThatCannotBeWrittenIsReportedAndTheDialogKeepsItsState) {
  auto f = Form();
  f->Choose("full");
  // The folder does not exist, so the description cannot be written. The form keeps the five items
  // of "full".
  f->CurrentFolder = root + "missing\\";
  f->Choose("plain");
  ASSERT_EQ(f->errors.size(), 1u);
  EXPECT_NE(f->errors[0].find("スクリプトの設定を取り込めません"), std::string::npos);
  EXPECT_TRUE(f->EditEnabled[0]);
  EXPECT_EQ(f->ItemList->Count(), 5u);
  // The second error shows that the program's file preparation failed before any start.
  f->Choose("tool");  // nothing runs when its file cannot be prepared
  EXPECT_TRUE(f->runs.empty());
  EXPECT_EQ(f->errors.size(), 2u);
}

TEST_F(BbsForm, ValuesToDialogShowsTheStoredSettings) {
  // Each case rewrites the file with the same BASIC lines first. A case then lists the expected
  // list, charset and mode indexes and the cruise box.
  struct Case {
    const char* what;
    std::string file;
    int lib, charset, edmax;
    bool cruise;
  } cases[] = {
      {"everything known", "LIB=FULL\r\nCHARSET=euc\r\nBBSFOLDER=0\r\n[Qarn]\r\nEdMaxMode=2\r\n", 0, 1, 2, false},
      {"defaults", "", -1, 0, 0, true},
      {"the third character set", "CHARSET=utf-8\r\n", -1, 2, 0, true},
      {"unknown values show no selection", "LIB=gone\r\nCHARSET=JIS\r\n[Qarn]\r\nEdMaxMode=5\r\n", -1, -1, -1, true},
      {"a negative mode", "[Qarn]\r\nEdMaxMode=-1\r\n", -1, 0, -1, true},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(folder + "zodo_BBS.ini", "[BASIC]\r\nURL=u\r\nPASS=p\r\n" + c.file);
    // Set only inside the factory, so the final check proves the dialog was actually built and
    // shown.
    ScriptedForm* shown = nullptr;
    TBBS bbs(folder, false);
    bbs.DialogFactory = [&](TBBS&) {
      auto f = std::make_unique<ScriptedForm>(plugins);
      shown = f.get();
      f->user = [&](ScriptedForm& form) {
        EXPECT_EQ(form.Caption, "掲示板の設定");
        EXPECT_EQ(form.LibIndex, c.lib) << c.what;
        EXPECT_EQ(form.CharsetIndex, c.charset) << c.what;
        EXPECT_EQ(form.CEdMaxIndex, c.edmax) << c.what;
        EXPECT_EQ(form.DoCruise, c.cruise) << c.what;
        EXPECT_EQ(form.Edits[0], "u");
        EXPECT_EQ(form.Edits[7], "p");
        EXPECT_EQ(form.CurrentFolder, folder);
        return 2;
      };
      return f;
    };
    EXPECT_EQ(bbs.Execute(), 2);
    EXPECT_NE(shown, nullptr);
  }
}

// The file holds values the form cannot show (CHARSET=JIS, EdMaxMode=7) and extended values the
// user edits.
TEST_F(BbsForm, OkStoresTheFieldsThenTheExtendedValues) {
  testsupport::WriteFile(folder + "zodo_BBS.ini",
                         "[BASIC]\r\nURL=old\r\nLIB=plain\r\nCHARSET=JIS\r\nmax=50\r\nname=keep\r\n[Qarn]\r\nEdMaxMode=7\r\n"
                         "[CMT_headders]\r\nP=post\r\n");
  testsupport::WriteFile(plugins + "\\cm_over.pl", "#[DIALOG]\n#L001=TS,URL,\n#L002=C,flag,Flag\n#[/DIALOG]\n");
  const int result = Execute(false, [&](ScriptedForm& f) {
    f.Choose("full");
    f.Edits[0] = "http://new/";
    f.Edits[6] = "me";
    // Item indexes follow the description: 0 caption, 1 checkbox, 2 radio group, 3 text, 4 number.
    // Select(1) picks order=old.
    static_cast<TRadio&>((*f.ItemList)[2]).Select(1);
    static_cast<TIntEdit&>((*f.ItemList)[4]).SetText("50");  // as stored: not written again
    static_cast<TStrEdit&>((*f.ItemList)[3]).SetText("");    // cleared: the file keeps its value
    f.DoCruise = false;
    return 1;
  });
  EXPECT_EQ(result, 1);
  const TIniDocument ini(folder + "zodo_BBS.ini");
  EXPECT_EQ(ini.ReadString("BASIC", "URL", ""), "http://new/");
  EXPECT_EQ(ini.ReadString("BASIC", "USER", ""), "me");
  EXPECT_EQ(ini.ReadString("BASIC", "LIB", ""), "full");
  // Unknown values shown as no selection are stored back as empty (CHARSET) or as -1 (EdMaxMode).
  EXPECT_EQ(ini.ReadString("BASIC", "CHARSET", "?"), "");  // shown as no selection, stored empty
  EXPECT_EQ(ini.ReadString("Qarn", "EdMaxMode", ""), "-1");
  EXPECT_EQ(ini.ReadString("BASIC", "BBSFOLDER", ""), "0");
  EXPECT_EQ(ini.ReadString("BASIC", "order", ""), "old");
  EXPECT_EQ(ini.ReadString("BASIC", "max", ""), "50");
  EXPECT_EQ(ini.ReadString("BASIC", "name", ""), "keep");
  // The file had no sage, so the box stayed unticked and no sage key is left.
  EXPECT_FALSE(ini.ValueExists("BASIC", "sage"));
  EXPECT_EQ(ini.ReadString("DIALOG", "_URL", ""), "掲示板のアドレス");  // written by the choice, kept
  EXPECT_EQ(ini.ReadString("CMT_headders", "P", ""), "post");

  // An extended item with a basic key wins over the basic field: it is written after it.
  Execute(false, [&](ScriptedForm& f) {
    f.Choose("over");
    f.Edits[0] = "from the basic page";
    static_cast<TStrEdit&>((*f.ItemList)[0]).SetText("from the extended page");
    return 1;
  });
  EXPECT_EQ(TIniDocument(folder + "zodo_BBS.ini").ReadString("BASIC", "URL", ""), "from the extended page");
}

// Cancel without a choice leaves the file byte for byte as it was.
TEST_F(BbsForm, CancelStoresNothingButTheChosenDescription) {
  const std::string before = "[BASIC]\r\nURL=old\r\nLIB=plain\r\nCHARSET=S-JIS\r\nBBSFOLDER=1\r\n\r\n";
  testsupport::WriteFile(folder + "zodo_BBS.ini", before);
  EXPECT_EQ(Execute(false, [](ScriptedForm& f) {
              f.Edits[0] = "changed";
              return 2;
            }),
            2);
  EXPECT_EQ(File(), before);
  // Cancel after a choice keeps only the new DIALOG section; BASIC stays as it was.
  Execute(false, [](ScriptedForm& f) {
    f.Choose("full");
    f.Edits[0] = "changed";
    return 2;
  });
  const TIniDocument ini(folder + "zodo_BBS.ini");
  EXPECT_EQ(ini.ReadString("BASIC", "URL", ""), "old");
  EXPECT_EQ(ini.ReadString("BASIC", "LIB", ""), "plain");
  EXPECT_EQ(ini.ReadString("DIALOG", "URL", ""), "1");
}

// The file lacks items whose defaults loading fills in: the flush of those after a cancel must
// not write the copy read before the choice over the description the choice wrote.
TEST_F(BbsForm, CancelKeepsTheChosenDescriptionWhenDefaultsAreWritten) {
  // The file lacks LIB and CHARSET, so loading fills them with defaults that are flushed on
  // cancel. Choose meanwhile wrote DIALOG, and the flush must not write over it.
  testsupport::WriteFile(folder + "zodo_BBS.ini", "[BASIC]\r\nURL=old\r\n");
  EXPECT_EQ(Execute(false, [](ScriptedForm& f) {
              f.Choose("full");
              return 2;
            }),
            2);
  const TIniDocument ini(folder + "zodo_BBS.ini");
  EXPECT_EQ(ini.ReadString("DIALOG", "_USER", ""), "ユーザー名");
  EXPECT_EQ(ini.ReadString("BASIC", "URL", ""), "old");
  EXPECT_EQ(ini.ReadString("BASIC", "LIB", ""), "(AUTO)");  // the defaults reach the file, as before
  EXPECT_EQ(ini.ReadString("BASIC", "CHARSET", ""), "S-JIS");
}

TEST_F(BbsForm, NewFolder) {
  // Cancelled with nothing chosen: no file appears.
  EXPECT_EQ(Execute(true, [](ScriptedForm& f) {
              EXPECT_EQ(f.LibIndex, -1);
              EXPECT_FALSE(f.ExtPageShown);
              EXPECT_EQ(f.EditEnabled, (std::array<bool, 8>{}));
              return 2;
            }),
            2);
  EXPECT_FALSE(platform::FileExists(folder + "zodo_BBS.ini"));

  // A script named like the default "(AUTO)" is chosen at once and its description applied.
  testsupport::WriteFile(plugins + "\\cm_(AUTO).pl", "#[DIALOG]\n#KEY=1\\n_KEY=キー\n#[/DIALOG]\n");
  EXPECT_EQ(Execute(true, [](ScriptedForm& f) {
              EXPECT_EQ(f.LibText(), "(AUTO)");
              EXPECT_TRUE(f.EditEnabled[3]);
              EXPECT_EQ(f.EditLabels[3], "キー");
              f.Edits[3] = "secret";
              return 1;
            }),
            1);
  const TIniDocument ini(folder + "zodo_BBS.ini");
  EXPECT_EQ(ini.ReadString("BASIC", "KEY", ""), "secret");
  EXPECT_EQ(ini.ReadString("BASIC", "LIB", ""), "(AUTO)");
  EXPECT_EQ(ini.ReadString("DIALOG", "_KEY", ""), "キー");
}

// The description chosen in a folder that had no settings file goes into the file with the mark
// of an unfinished binding, whichever kind of script it is; in a folder bound before, without.
TEST_F(BbsForm, ChoosingAScriptInANewFolderMarksItsBindingUnfinished) {
  const struct {
    bool isNew;
    const char* script;
    bool marked;
  } cases[] = {{true, "full", true}, {true, "tool", true}, {true, "plain", true}, {false, "full", false},
               {false, "tool", false}};
  // Each case uses a fresh folder f0, f1 and so on. Folders that are not new get a file with
  // LIB=plain first.
  int n = 0;
  for (const auto& c : cases) {
    folder = root + "Board.mb\\f" + std::to_string(n++) + "\\";
    testsupport::MakeDir(folder);
    if (!c.isNew) testsupport::WriteFile(folder + "zodo_BBS.ini", "[BASIC]\r\nLIB=plain\r\n");
    Execute(c.isNew, [&](ScriptedForm& f) {
      f.Choose(c.script);
      // Checked right after Choose, inside the dialog and before cancel, to see what the choice
      // alone wrote.
      EXPECT_EQ(BindingUnfinished(TIniDocument(folder + "zodo_BBS.ini")), c.marked) << c.script;
      return 2;
    });
  }
}

// OK on a file that cannot be written: the user is told, the dialog stays open, and nothing of
// the attempt is stored by a later cancel.
TEST_F(BbsForm, OkOnAnUnwritableFileKeepsTheDialogOpen) {
  // This folder is never made, so saving must fail.
  const std::string missing = root + "gone\\";
  TBBS bbs(missing, true);
  bool firstTry = true;
  bbs.DialogFactory = [&](TBBS&) {
    auto f = std::make_unique<ScriptedForm>(plugins);
    f->user = [&](ScriptedForm& form) {
      form.Edits[0] = "typed";
      // Confirm returns false on the failed save, reports one error, and keeps the typed value so
      // the user can try again.
      firstTry = form.Confirm();
      EXPECT_EQ(form.errors.size(), 1u);
      if (!form.errors.empty()) {
        EXPECT_NE(form.errors[0].find("設定を保存できません"), std::string::npos);
      }
      EXPECT_EQ(form.Edits[0], "typed");  // still there to try again
      return 2;
    };
    return f;
  };
  EXPECT_EQ(bbs.Execute(), 2);
  EXPECT_FALSE(firstTry);
  // After the cancel, TBBS holds no URL from the failed attempt.
  EXPECT_EQ(bbs.GetString(TBBS::sURL), "");
}

}  // namespace
