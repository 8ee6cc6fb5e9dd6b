"""Qarn's threads and the end of the plug-in: a thread still running when the host stops and
unloads the plug-in keeps the library loaded until it has ended, and calls the host no more once
BKC_OnExit has returned."""
import os
import poplib
import socket
import time
import unittest

from pop3fixture import USER, BbsHost


class StopWhileAFetchRuns(unittest.TestCase):
    def test_the_library_stays_until_the_fetch_thread_ends_and_the_host_is_not_called_after_exit(self):
        # The stop waits only a millisecond for the fetch (as it gives up on one that will not stop),
        # and every thread of Qarn's stays in its code for 4 s after its work, as a long spool job
        # would: the host unloads the library while the fetch thread is still in it.
        bbs = BbsHost({"talk": {"LIB": "sample", "TAG": "talk", "SLEEP": "30000", "CHATTER": "1"}},
                      env={"QARN_TEST_STOP_WAIT_MS": "1", "QARN_TEST_THREAD_END_DELAY_MS": "4000"})
        try:
            bbs.start()
            p = poplib.POP3("127.0.0.1", bbs.port, timeout=1)
            p.user(USER)
            with self.assertRaises(socket.timeout):
                p.pass_("x")
            self.assertTrue(bbs.host.wait_for_status(lambda s: s.startswith("[talk] still reading")))
            started = time.monotonic()
            self.assertEqual(bbs.host.cmd("unload"), [b"result: 0", b"unloaded"])
            self.assertLess(time.monotonic() - started, 8.0)
            self.assertEqual(bbs.host.cmd("module"), [b"module: mapped"], "the fetch thread holds the library")
            for _ in range(150):
                if bbs.host.cmd("module") == [b"module: gone"]:
                    break
                bbs.host.cmd("pump 100")
            else:
                self.fail("the library stays loaded after its last thread ended")
            self.assertIsNone(bbs.host.proc.poll(), "the host is still running")
            self.assertEqual(bbs.host.cmd("pump 50"), [])
            self.assertEqual(bbs.host.cmd("calls-after-exit"), [b"calls after exit: 0"])
            p.close()
        finally:
            bbs.close()


if __name__ == "__main__":
    unittest.main()
