"""The BBS menus in the host stand-in under Wine, used as a user would: the items the plug-in adds
and their states, creating a BBS mailbox through its dialog and the host's, adding a BBS profile,
BBS properties, reading one BBS, unbinding it and opening its address."""
import os
import shutil
import time
import unittest

from hostsim import HostSim, sjis, winpath
from pop3fixture import USER, BbsHost

POPUP = "掲示板(&K)"
ITEMS = ["プロパティ", "URLを開く", "記事読み込み", "この掲示板を解除", "このメールボックスで掲示板を使用"]
CREATE = "ファイル(&F)|メールボックス(&B)|掲示板用に新規作成(&K)..."
CREATE_DIALOG = "掲示板用メールボックスを新設"
BBS_DIALOG = "掲示板の設定"


def text(lines):
    return [l.decode("cp932") for l in lines]


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("cp932")


def account(path):
    """Section [Account] of a host account file as a dict."""
    values, section = {}, None
    for line in read(path).splitlines():
        if line.startswith("["):
            section = line.strip("[]")
        elif "=" in line and section == "Account":
            k, v = line.split("=", 1)
            values[k] = v
    return values


class MenuHost(BbsHost):
    """Board.mb (a BBS mailbox) with a bound folder "news", an unbound "fresh" and the host's own
    "#Inbox"; Mail.mb, a mailbox that fetches mail from elsewhere, with a folder "work"."""

    def __init__(self, **news):
        ini = {"LIB": "sample", "TAG": "news", "ARTICLES": "3", "URL": "http://bbs.example/news/"}
        ini.update(news)
        super().__init__({"news": ini})
        for f in ("fresh", "#Inbox"):
            os.makedirs(os.path.join(self.mailbox, f))
        self.mail = os.path.join(self.data, "Mail.mb")
        os.makedirs(os.path.join(self.mail, "work"))
        with open(os.path.join(self.mail, "Mailbox.ini"), "wb") as f:
            f.write(sjis("[Account]\r\nYourName=山田 太郎\r\nMailAddress=taro@example.jp\r\n"
                         "MailServer=pop.example.jp\r\nSMTPServer=smtp.example.jp\r\nUserID=taro\r\n"))
        self.start()

    def menu(self):
        return text(self.host.cmd("folder-menu"))

    def popup_states(self):
        """{caption: "enabled"/"greyed"} of the BBS pop-up's items, in their order."""
        lines = self.menu()
        at = [l.split(" ", 2)[0] for l in lines if l.endswith(" popup " + POPUP)]
        assert len(at) == 1, lines
        out = {}
        for l in lines:
            pos, rest = l.split(" ", 1)
            if pos.startswith(at[0] + "."):
                state, _, caption = rest.split(" ", 2)
                out[caption] = state
        return out

    def select(self, folder):
        self.host.cmd("select-folder " + folder)

    def choose(self, item):
        self.host.cmd("folder-menu-click %s|%s" % (POPUP, item))

    def settings_file(self, folder):
        return os.path.join(self.mailbox, folder, "zodo_BBS.ini")


class MenuShape(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bbs = MenuHost()

    @classmethod
    def tearDownClass(cls):
        cls.bbs.close()

    def test_main_menu_item_at_position_one_of_the_second_submenu(self):
        lines = text(self.bbs.host.cmd("main-menu"))
        self.assertIn("0.1 popup メールボックス(&B)", lines)
        item = [l for l in lines if l.startswith("0.1.1 ")]
        self.assertEqual(len(item), 1)
        self.assertRegex(item[0], r"^0\.1\.1 enabled \d+ 掲示板用に新規作成\(&K\)\.\.\.$")
        # The host's own items keep their order around it.
        self.assertTrue(any(l.startswith("0.1.0 enabled 42787 ") for l in lines))
        self.assertTrue(any(l.startswith("0.1.2 enabled 32775 ") for l in lines))

    def test_popup_and_separator_stand_before_the_hosts_properties_item(self):
        self.bbs.select("Board.mb\\news")
        lines = self.bbs.menu()
        top = [l for l in lines if "." not in l.split(" ")[0]]
        self.assertEqual(top[-3:], ["3 popup " + POPUP, "4 separator", "5 enabled 32935 プロパティ"])
        self.assertEqual(list(self.bbs.popup_states()), ITEMS)
        # Opened again, the menu is built anew and holds the pop-up once.
        self.assertEqual(sum(1 for l in self.bbs.menu() if l.endswith(POPUP)), 1)

    def test_states_by_folder(self):
        on, off = "enabled", "greyed"
        cases = {
            # folder: properties, open url / read / unbind, use BBS with this mailbox
            "Board.mb\\news": (on, on, off),      # bound BBS folder
            "Board.mb\\fresh": (on, off, off),    # BBS folder without settings file
            "Board.mb\\#Inbox": (off, off, off),  # the host's own folder
            "Board.mb": (off, off, off),          # the mailbox root
            "Mail.mb\\work": (off, off, on),      # a mailbox that is no BBS mailbox
        }
        for folder, (props, bound, use) in cases.items():
            with self.subTest(folder=folder):
                self.bbs.select(folder)
                s = self.bbs.popup_states()
                self.assertEqual(s["プロパティ"], props)
                for item in ("URLを開く", "記事読み込み", "この掲示板を解除"):
                    self.assertEqual(s[item], bound, item)
                self.assertEqual(s["このメールボックスで掲示板を使用"], use)

    def test_a_greyed_item_cannot_be_chosen(self):
        self.bbs.select("Board.mb\\fresh")
        with self.assertRaisesRegex(Exception, "greyed"):
            self.bbs.choose("記事読み込み")


class CreateBbsMailbox(unittest.TestCase):
    def setUp(self):
        self.bbs = MenuHost()
        # A second account with an identity differing only in case, and one more server.
        with open(os.path.join(self.bbs.mail, "PRF00001.ini"), "wb") as f:
            f.write(sjis("[Account]\r\nYourName=山田 太郎\r\nMailAddress=TARO@example.jp\r\n"
                         "SMTPServer=mail.example.jp\r\n"))
        self.host = self.bbs.host

    def tearDown(self):
        self.bbs.close()

    def open_dialog(self):
        self.host.cmd("main-menu-click " + CREATE)
        self.host.cmd("wait-window " + CREATE_DIALOG)
        return text(self.host.cmd("controls " + CREATE_DIALOG))

    def mailboxes(self):
        return sorted(n for n in os.listdir(self.bbs.data) if n.endswith(".mb"))

    def test_dialog_offers_the_identities_in_use_once_each_the_first_chosen(self):
        controls = self.open_dialog()
        combos = [l for l in controls if l.startswith("1 ComboBox ")]
        self.assertEqual(len(combos), 3)
        name, address, smtp = combos
        self.assertTrue(name.endswith(" 山田 太郎 [山田 太郎]"), name)
        self.assertTrue(address.endswith(" taro@example.jp [taro@example.jp]"), address)
        self.assertTrue(smtp.endswith(" mail.example.jp [mail.example.jp|smtp.example.jp]"), smtp)
        self.assertIn("1 Edit 103 - visible 掲示板", controls)
        # Tab order: name, address, OK, Cancel, mailbox name, SMTP server.
        order = [l.split(" ")[2] for l in controls if l.startswith("1 ") and " Static " not in l]
        self.assertEqual(order, ["101", "102", "1", "2", "103", "104"])
        self.host.cmd("click %s 2" % CREATE_DIALOG)  # cancel
        self.host.cmd("wait-gone " + CREATE_DIALOG)
        self.host.cmd("pump 500")
        self.assertEqual(self.mailboxes(), ["Board.mb", "Mail.mb"])

    def test_created_mailbox_is_a_bbs_mailbox_with_a_user_id_of_its_own(self):
        # Board.mb is current; its identifier is the user ID of Board.mb's own BBS account.
        self.bbs.select("Board.mb\\news")
        self.open_dialog()
        self.host.cmd("set-text %s Edit 1 掲示板A" % CREATE_DIALOG)
        self.host.cmd("set-text %s ComboBox 3 smtp.example.net" % CREATE_DIALOG)
        self.host.cmd("click %s 1" % CREATE_DIALOG)
        self.host.cmd("wait-file 掲示板A.mb\\Mailbox.ini 20000")
        a = account(os.path.join(self.bbs.data, "掲示板A.mb", "Mailbox.ini"))
        self.assertEqual(a["MailServer"], "localhost")
        self.assertEqual(a["POP3Port"], str(self.bbs.port))
        self.assertEqual(a["YourName"], "山田 太郎")
        self.assertEqual(a["MailAddress"], "taro@example.jp")
        self.assertEqual(a["SMTPServer"], "smtp.example.net")
        self.assertEqual(a["UserID"], USER + "#2")
        self.assertEqual(a["Password"], "0")
        self.assertEqual(a["SavePassword"], "1")  # the 4th button after the 6th field
        # A second one while the same mailbox is current gets yet another user ID.
        self.open_dialog()
        self.host.cmd("set-text %s Edit 1 掲示板B" % CREATE_DIALOG)
        self.host.cmd("click %s 1" % CREATE_DIALOG)
        self.host.cmd("wait-file 掲示板B.mb\\Mailbox.ini 20000")
        self.assertEqual(account(os.path.join(self.bbs.data, "掲示板B.mb", "Mailbox.ini"))["UserID"], USER + "#3")
        # The two hidden commands were registered by the first run only.
        hidden = [l for l in text(self.host.cmd("registered")) if l.endswith(" 0 ")]
        self.assertEqual(len(hidden), 2, hidden)
        # Its folders are BBS folders now.
        os.makedirs(os.path.join(self.bbs.data, "掲示板B.mb", "board"))
        self.bbs.select("掲示板B.mb\\board")
        self.assertEqual(self.bbs.popup_states()["プロパティ"], "enabled")

    def test_mailbox_identifier_kept_when_no_bbs_account_has_it(self):
        self.bbs.select("Mail.mb\\work")
        self.open_dialog()
        self.host.cmd("click %s 1" % CREATE_DIALOG)
        self.host.cmd("wait-file 掲示板.mb\\Mailbox.ini 20000")
        self.assertEqual(account(os.path.join(self.bbs.data, "掲示板.mb", "Mailbox.ini"))["UserID"], "Mail.mb\\")


class AddBbsProfile(unittest.TestCase):
    def test_profile_fetches_from_the_plugin_and_the_mailbox_becomes_a_bbs_mailbox(self):
        bbs = MenuHost()
        try:
            # A mailbox created first leaves its sender values behind; the profile takes none of them.
            bbs.host.cmd("main-menu-click " + CREATE)
            bbs.host.cmd("wait-window " + CREATE_DIALOG)
            bbs.host.cmd("click %s 1" % CREATE_DIALOG)
            bbs.host.cmd("wait-file 掲示板.mb\\Mailbox.ini 20000")
            self.assertEqual(account(os.path.join(bbs.data, "掲示板.mb", "Mailbox.ini"))["YourName"], "山田 太郎")
            bbs.select("Mail.mb\\work")
            bbs.choose("このメールボックスで掲示板を使用")
            try:
                bbs.host.cmd("wait-file Mail.mb\\PRF00001.ini 20000")
            except Exception:
                print("status texts and files when the profile did not appear:", bbs.host.status_texts(), os.listdir(bbs.mail))
                raise
            path = os.path.join(bbs.mail, "PRF00001.ini")
            self.assertIn("[Profile]\r\nName=掲示板\r\n", read(path))
            a = account(path)
            self.assertEqual((a["YourName"], a["MailAddress"], a["SMTPServer"]), ("", "", ""))
            self.assertEqual((a["MailServer"], a["POP3Port"], a["UserID"]), ("localhost", str(bbs.port), "Mail.mb\\"))
            # The main account is untouched.
            self.assertEqual(account(os.path.join(bbs.mail, "Mailbox.ini"))["MailServer"], "pop.example.jp")
            s = bbs.popup_states()
            self.assertEqual((s["プロパティ"], s["このメールボックスで掲示板を使用"]), ("enabled", "greyed"))
        finally:
            bbs.close()

    def test_identifier_another_bbs_account_uses_is_not_taken_again(self):
        bbs = MenuHost()
        try:
            with open(os.path.join(bbs.data, "Board.mb", "PRF00001.ini"), "wb") as f:
                f.write(("[Account]\r\nMailServer=localhost\r\nPOP3Port=%d\r\nUserID=Mail.mb\\\r\n" % bbs.port).encode())
            bbs.select("Mail.mb\\work")
            bbs.choose("このメールボックスで掲示板を使用")
            try:
                bbs.host.cmd("wait-file Mail.mb\\PRF00001.ini 20000")
            except Exception:
                print("status texts and files when the profile did not appear:", bbs.host.status_texts(), os.listdir(bbs.mail))
                raise
            self.assertEqual(account(os.path.join(bbs.mail, "PRF00001.ini"))["UserID"], "Mail.mb\\#2")
        finally:
            bbs.close()


    def test_gives_up_when_the_hosts_dialog_never_opens(self):
        bbs = MenuHost()
        try:
            bbs.host.cmd("ignore-command 32775")  # a host without this profile command
            bbs.select("Mail.mb\\work")
            started = time.time()
            bbs.choose("このメールボックスで掲示板を使用")
            self.assertTrue(bbs.host.wait_for_status(lambda s: "ダイアログが開かない" in s, timeout=60))
            self.assertLess(time.time() - started, 40)
            self.assertFalse(os.path.exists(os.path.join(bbs.mail, "PRF00001.ini")))
            # The host is not kept busy: a command answers at once.
            before = time.time()
            bbs.host.cmd("pump 100")
            self.assertLess(time.time() - before, 5)
        finally:
            bbs.close()


class FolderCommands(unittest.TestCase):
    def setUp(self):
        self.bbs = MenuHost()
        self.host = self.bbs.host

    def tearDown(self):
        self.bbs.close()

    def wait_appended(self, count, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = text(self.host.cmd("appended"))
            if len(out) >= count:
                return out
            self.host.cmd("pump 100")
        self.fail("only %r stored" % out)

    def test_read_this_bbs_stores_the_messages_in_the_runners_order(self):
        self.bbs.select("Board.mb\\news")
        self.bbs.choose("記事読み込み")
        stored = self.wait_appended(3)
        self.assertEqual(stored, ["Board.mb\\news\\ news article 3", "Board.mb\\news\\ news article 2",
                                  "Board.mb\\news\\ news article 1"])
        self.host.cmd("pump 300")
        self.assertEqual(len(text(self.host.cmd("appended"))), 3)

    def test_read_stores_into_the_folder_read_even_when_another_is_chosen_meanwhile(self):
        with open(self.bbs.settings_file("news"), "ab") as f:
            f.write(b"SLEEP=2000\r\n")
        self.bbs.select("Board.mb\\news")
        self.bbs.choose("記事読み込み")
        self.bbs.select("Board.mb\\fresh")  # the user moves on while the script runs
        stored = self.wait_appended(3)
        self.assertTrue(all(l.startswith("Board.mb\\news\\ ") for l in stored), stored)

    def test_messages_the_host_refuses_wait_for_the_next_fetch(self):
        self.host.cmd("refuse-append 1")
        self.bbs.select("Board.mb\\news")
        self.bbs.choose("記事読み込み")
        self.assertTrue(self.host.wait_for_status(lambda s: "3 通" in s, timeout=60), self.host.status_texts())
        self.assertTrue(os.path.exists(os.path.join(self.bbs.mailbox, "QarnSpool.dat")))
        self.host.cmd("refuse-append 0")
        # The next fetch of the mailbox offers them (and the script writes the same three again,
        # which the host recognises as the ones it now has).
        out = text(self.host.cmd("fetch Board.mb"))
        self.assertIn("fetched 3 new of 6", out)

    def test_read_chosen_again_while_reading_does_not_start_another(self):
        with open(self.bbs.settings_file("news"), "ab") as f:
            f.write(b"SLEEP=3000\r\n")
        self.bbs.select("Board.mb\\news")
        self.bbs.choose("記事読み込み")
        self.host.cmd("pump 300")
        self.bbs.choose("記事読み込み")  # runs inside the first one's wait
        self.assertTrue(self.host.wait_for_status(lambda s: s == "この掲示板は読み込み中です", timeout=20))
        self.assertEqual(len(self.wait_appended(3)), 3)
        self.host.cmd("pump 500")
        self.assertEqual(len(text(self.host.cmd("appended"))), 3)

    def test_unbind_cancel_keeps_and_ok_deletes_the_settings_only(self):
        path = self.bbs.settings_file("news")
        with open(os.path.join(self.bbs.mailbox, "news", "1.eml"), "wb") as f:
            f.write(b"Subject: kept\r\n\r\nbody\r\n")
        self.bbs.select("Board.mb\\news")
        for answer, exists in (("2", True), ("1", False)):
            self.bbs.choose("この掲示板を解除")
            self.host.cmd("wait-window Qarn")
            controls = text(self.host.cmd("controls Qarn"))
            self.assertTrue(any(l.endswith("この掲示板設定を削除しますか?") for l in controls), controls)
            self.host.cmd("click Qarn " + answer)
            self.host.cmd("wait-gone Qarn")
            self.assertEqual(os.path.exists(path), exists, answer)
        self.assertTrue(os.path.exists(os.path.join(self.bbs.mailbox, "news", "1.eml")))
        self.assertEqual(self.bbs.popup_states()["記事読み込み"], "greyed")

    def test_open_url_hands_the_address_to_the_shell(self):
        # A batch file as the address: the shell runs it, and it leaves a mark.
        mark = os.path.join(self.bbs.tmp, "opened.txt")
        bat = os.path.join(self.bbs.tmp, "open.bat")
        with open(bat, "wb") as f:
            f.write(("echo opened> %s\r\n" % winpath(mark)).encode())
        self.bbs.add_folder("news", {"LIB": "sample", "URL": winpath(bat)})
        self.bbs.select("Board.mb\\news")
        self.bbs.choose("URLを開く")
        deadline = time.time() + 30
        while not os.path.exists(mark) and time.time() < deadline:
            self.host.cmd("pump 200")
        self.assertTrue(os.path.exists(mark))

    def test_open_url_without_address_says_so(self):
        self.bbs.add_folder("news", {"LIB": "sample"})
        self.bbs.select("Board.mb\\news")
        self.bbs.choose("URLを開く")
        self.assertTrue(self.host.wait_for_status(lambda s: s == "この掲示板にはURLが設定されていません", timeout=10))


def bind_in_settings_dialog(host, script="sample", answer="1"):
    """In the BBS settings dialog: choose the script and confirm (answer 1) or cancel (2)."""
    host.cmd("wait-window %s 20000" % BBS_DIALOG)
    if script:
        host.cmd("choose %s ComboBox 1 %s" % (BBS_DIALOG, script))
    host.cmd("click %s %s" % (BBS_DIALOG, answer))
    host.cmd("wait-gone %s 20000" % BBS_DIALOG)


def folder_properties(path):
    values = {}
    for line in read(path).splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            values[k] = v
    return values


class BbsProperties(unittest.TestCase):
    def setUp(self):
        self.bbs = MenuHost()
        self.host = self.bbs.host

    def tearDown(self):
        self.bbs.close()

    def test_confirmed_on_a_new_folder_sets_up_its_properties_and_sorting_rule(self):
        self.bbs.select("Board.mb\\fresh")
        self.bbs.choose("プロパティ")
        bind_in_settings_dialog(self.host)
        self.host.cmd("wait-file Board.mb\\fresh\\Folder.ini 20000")
        self.host.cmd("wait-file Board.mb\\SortRules.txt 20000")
        self.assertIn("LIB=sample", read(self.bbs.settings_file("fresh")))
        props = folder_properties(os.path.join(self.bbs.mailbox, "fresh", "Folder.ini"))
        self.assertEqual((props["DefaultTo"], props["UseDefaultTo"], props["ReplyWithFolderSettings"]),
                         ("fresh", "1", "1"))
        self.assertEqual(props["Bold"], "0")
        rules = read(os.path.join(self.bbs.mailbox, "SortRules.txt")).splitlines()
        self.assertEqual(rules[-1], "To\t<fresh>\tBoard.mb\\fresh\\")
        # The host's dialogs were filled and closed by the plug-in, in this order.
        self.host.cmd("wait-gone 振り分けルールの追加 10000")
        self.assertEqual([s for s in self.bbs.host.status_texts() if "Qarn" in s], [])

    def test_confirmed_on_a_bound_folder_changes_only_its_settings(self):
        self.bbs.select("Board.mb\\news")
        self.bbs.choose("プロパティ")
        bind_in_settings_dialog(self.host, script=None)
        self.host.cmd("pump 1000")
        self.assertFalse(os.path.exists(os.path.join(self.bbs.mailbox, "news", "Folder.ini")))
        self.assertTrue(os.path.exists(self.bbs.settings_file("news")))

    def test_cancelled_leaves_no_settings_file_on_a_new_folder_and_the_old_one_on_a_bound_one(self):
        before = read(self.bbs.settings_file("news"))
        for folder in ("fresh", "news"):
            self.bbs.select("Board.mb\\" + folder)
            self.bbs.choose("プロパティ")
            bind_in_settings_dialog(self.host, script=None, answer="2")
        self.host.cmd("pump 500")
        self.assertFalse(os.path.exists(self.bbs.settings_file("fresh")))
        self.assertFalse(os.path.exists(os.path.join(self.bbs.mailbox, "fresh", "Folder.ini")))
        # Its values stay (reading fills in the defaults of items it lacked, which is no change).
        after = read(self.bbs.settings_file("news"))
        for line in before.splitlines():
            self.assertIn(line, after.splitlines())


class HalfBoundFolder(unittest.TestCase):
    def test_a_folder_left_half_bound_finishes_its_binding_at_the_next_ok(self):
        """The host dies while a folder's first BBS settings dialog is open, after a script was
        chosen: the folder's file holds the script's description and the mark of an unfinished
        binding, and no folder properties or sorting rule were made. The next OK in its settings
        makes them and removes the mark; the OK after that makes nothing again."""
        bbs = MenuHost()
        first = bbs.host
        try:
            bbs.select("Board.mb\\fresh")
            bbs.choose("プロパティ")
            first.cmd("wait-window %s 20000" % BBS_DIALOG)
            first.cmd("choose %s ComboBox 1 sample" % BBS_DIALOG)
            self.assertIn("BindingUnfinished=1", read(bbs.settings_file("fresh")))
            first.proc.kill()
            first.proc.wait(timeout=30)
            rules = os.path.join(bbs.mailbox, "SortRules.txt")
            rules_before = read(rules)
            self.assertFalse(os.path.exists(os.path.join(bbs.mailbox, "fresh", "Folder.ini")))

            # The mail client started again, with the same data folder and plug-in folder.
            bbs.host = HostSim(data_dir=bbs.data, plugin_dir=first.plugin_dir)
            bbs.start()
            h = bbs.host
            bbs.select("Board.mb\\fresh")
            bbs.choose("プロパティ")
            bind_in_settings_dialog(h)  # the script is not stored yet: the user chooses it again
            h.cmd("wait-file Board.mb\\fresh\\Folder.ini 20000")
            h.cmd("wait-gone 振り分けルールの追加 20000")
            props = folder_properties(os.path.join(bbs.mailbox, "fresh", "Folder.ini"))
            self.assertEqual((props["DefaultTo"], props["UseDefaultTo"]), ("fresh", "1"))
            added = read(rules)[len(rules_before):].splitlines()
            self.assertEqual(added, ["To\t<fresh>\tBoard.mb\\fresh\\"])
            settings = read(bbs.settings_file("fresh"))
            self.assertIn("LIB=sample", settings)
            self.assertNotIn("BindingUnfinished", settings)

            # Bound now: the next OK changes only the settings.
            os.remove(os.path.join(bbs.mailbox, "fresh", "Folder.ini"))
            bbs.choose("プロパティ")
            bind_in_settings_dialog(h, script=None)
            h.cmd("pump 1000")
            self.assertFalse(os.path.exists(os.path.join(bbs.mailbox, "fresh", "Folder.ini")))
            self.assertEqual(read(rules).splitlines(), rules_before.splitlines() + added)
        finally:
            bbs.close()
            first.close()


class WholeJourney(unittest.TestCase):
    def test_from_an_empty_data_folder_to_articles_in_their_folder(self):
        """Create a BBS mailbox, make a folder, bind it to a script, fetch: the articles arrive in
        that folder through the sorting rule the plug-in set up."""
        bbs = BbsHost({})
        try:
            shutil.rmtree(bbs.mailbox)  # nothing in the data folder
            self.assertEqual(os.listdir(bbs.data), [])
            bbs.start()
            h = bbs.host
            h.cmd("main-menu-click " + CREATE)
            h.cmd("wait-window " + CREATE_DIALOG)
            h.cmd("set-text %s ComboBox 1 山田 太郎" % CREATE_DIALOG)
            h.cmd("set-text %s ComboBox 2 taro@example.jp" % CREATE_DIALOG)
            h.cmd("click %s 1" % CREATE_DIALOG)
            h.cmd("wait-file 掲示板.mb\\Mailbox.ini 20000")
            h.cmd("select-folder 掲示板.mb")
            h.cmd("folder-menu-click 新規フォルダ(&N)...")
            h.cmd("wait-window 新規フォルダ")
            h.cmd("set-text 新規フォルダ Edit 1 news")
            h.cmd("click 新規フォルダ 1")
            h.cmd("wait-file 掲示板.mb\\news")
            h.cmd("select-folder 掲示板.mb\\news")
            h.cmd("folder-menu-click %s|プロパティ" % POPUP)
            bind_in_settings_dialog(h)
            h.cmd("wait-file 掲示板.mb\\SortRules.txt 20000")
            h.cmd("wait-gone 振り分けルールの追加 10000")
            out = text(h.cmd("fetch 掲示板.mb"))
            self.assertIn("fetched 3 new of 3", out)
            stored = [l for l in out if l.startswith("stored ")]
            self.assertEqual(len(stored), 3)
            self.assertTrue(all(l.startswith("stored 掲示板.mb\\news\\ ") for l in stored), stored)
            self.assertEqual(len(h.cmd("messages 掲示板.mb\\news")), 3)
        finally:
            bbs.close()


if __name__ == "__main__":
    unittest.main()
