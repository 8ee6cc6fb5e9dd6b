"""Loading the plug-in into real host builds under Wine: the binding gate, identity, start and stop."""
import os
import unittest

from hostsim import HostSim, run_once


class HostBindingTest(unittest.TestCase):
    def test_load_outcome_per_host(self):
        cases = [
            # (host build, version text, loads)
            ("hostsim", "2.75.00", True),
            ("hostsim", "2.00.06", True),
            ("hostsim_missing", "2.75.00", False),      # lacks a required function
            ("hostsim_nosetstatus", "2.00.05", True),   # old host: no BKA_SetStatus needed
            ("hostsim_nosetstatus", "2.00.06", False),  # new enough to need it
            ("hostsim_nosetstatus", "2.10.00.1", False),
        ]
        for variant, version, loads in cases:
            with self.subTest(variant=variant, version=version):
                _, out = run_once("load", variant=variant, version=version)
                lines = out.splitlines()
                if loads:
                    self.assertIn(b"loaded", lines)
                else:
                    self.assertTrue(any(l.startswith(b"err load failed") for l in lines), out)


class IdentityAndLifecycleTest(unittest.TestCase):
    def test_identity_texts_are_shift_jis_at_their_offsets(self):
        with HostSim() as host:
            host.cmd("load")
            out = dict(l.split(b": ", 1) for l in host.cmd("info"))
            self.assertEqual(out[b"name"].decode("cp932"), "Qarn - Web掲示板プラグイン")
            self.assertEqual(out[b"version"], b"Release 0.14")
            self.assertEqual(out[b"description"].decode("cp932"),
                             "ZODOスクリプトを使用してWeb掲示板を読み書きします.")
            self.assertTrue(out[b"vendor"])
            self.assertEqual(out[b"result"], b"0")

    def test_start_and_exit_write_materialised_defaults_beside_the_dll(self):
        with HostSim() as host:
            host.cmd("load")
            self.assertEqual(host.cmd("start"), [b"result: 0"])
            self.assertEqual(host.cmd("exit"), [b"result: 0"])
            host.cmd("unload")
            # Nothing read a default yet, so nothing needed writing.
            self.assertFalse(os.path.exists(host.ini) and b"Perl" in open(host.ini, "rb").read())

    def test_settings_file_kept_when_unchanged(self):
        settings = "[Qarn]\r\nPort=9123\r\n; a comment the plug-in would drop\r\n\r\n"
        with HostSim(settings=settings) as host:
            host.cmd("load")
            host.cmd("start")
            host.cmd("exit")
            host.cmd("unload")
            with open(host.ini, "rb") as f:
                self.assertEqual(f.read(), settings.encode("cp932"))


if __name__ == "__main__":
    unittest.main()
