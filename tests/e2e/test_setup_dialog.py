"""The plug-in setup button of the host opens the setup dialog; what the user confirms there is in
the settings file, what the user cancels is not."""
import unittest

from hostsim import HostSim, free_port

# Control identifiers of the setup dialog.
PORT = 213
EDMAX = 214
OK, CANCEL = 1, 2
CAPTION = "Qarn設定"


def settings_of(host):
    with open(host.ini, "rb") as f:
        return f.read().decode("cp932")


class SetupDialogTest(unittest.TestCase):
    def open_setup(self, host):
        host.cmd("setup-open")
        out = host.cmd("dialog-wait " + CAPTION)
        self.assertIn(b"owner disabled: yes", out)  # modal on the host's main window

    def test_confirmed_port_change_lands_in_the_settings_file(self):
        port, new_port = free_port(), free_port()
        with HostSim(settings="[Qarn]\r\nPort=%d\r\n" % port) as host:
            host.cmd("load")
            host.cmd("start")
            self.open_setup(host)
            self.assertIn(b"text: %d" % port, host.cmd("dialog-get %d" % PORT))
            host.cmd("dialog-set %d %d" % (PORT, new_port))
            host.cmd("dialog-click %d" % EDMAX)
            host.cmd("dialog-click %d" % OK)
            self.assertTrue(host.wait_for_event("setup result 1"))
            text = settings_of(host)
            self.assertIn("Port=%d\r\n" % new_port, text)
            self.assertIn("EdMax=1\r\n", text)

    def test_cancel_stores_nothing(self):
        port = free_port()
        before = "[Qarn]\r\nPort=%d\r\n" % port
        with HostSim(settings=before) as host:
            host.cmd("load")
            host.cmd("start")
            self.open_setup(host)
            host.cmd("dialog-set %d 1" % PORT)
            host.cmd("dialog-click %d" % CANCEL)
            self.assertTrue(host.wait_for_event("setup result 1"))  # the callback answers 1 either way
            self.assertEqual(settings_of(host), before)

    def test_the_dialogs_window_class_lives_only_while_a_dialog_is_open(self):
        # The system leaves a library's window classes registered when it unloads the library,
        # pointing into code that is gone: the class goes with the dialog, and comes back with the
        # next one.
        with HostSim(settings="[Qarn]\r\nPort=%d\r\n" % free_port()) as host:
            host.cmd("load")
            host.cmd("start")
            for _ in range(2):
                self.open_setup(host)
                self.assertEqual(host.cmd("window-classes QarnPane"), [b"QarnPane: registered"])
                self.assertTrue(host.cmd("dialog-get %d" % PORT)[0].startswith(b"text: "))
                host.cmd("dialog-click %d" % CANCEL)
                self.assertTrue(host.wait_for_event("setup result 1"))
                self.assertEqual(host.cmd("window-classes QarnPane"), [b"QarnPane: not registered"])


if __name__ == "__main__":
    unittest.main()
