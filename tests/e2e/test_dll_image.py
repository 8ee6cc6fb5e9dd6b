"""The DLL as a user receives it: a PE32 i386 DLL exporting the twelve callbacks under their plain
names, importing only system DLLs, with the release text in its version resource."""
import os
import re
import subprocess
import unittest

from hostsim import BUILD, HostSim

CALLBACKS = {"BKC_OnStart", "BKC_OnExit", "BKC_OnMenuInit", "BKC_OnOpenFolder", "BKC_OnOpenCompose",
             "BKC_OnOutgoing", "BKC_OnKeyDispatch", "BKC_OnRetrieve", "BKC_OnSend", "BKC_OnFinishRetrieve",
             "BKC_OnPlugInSetup", "BKC_OnPlugInInfo"}
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "ws2_32.dll", "wsock32.dll", "advapi32.dll",
               "shell32.dll", "comctl32.dll", "comdlg32.dll", "msvcrt.dll", "ole32.dll", "shlwapi.dll",
               # The system's TLS (SChannel through SSPI) and its certificate checks, for https.
               "secur32.dll", "crypt32.dll"}


class DllImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dll = os.path.join(BUILD, "Qarn.dll")
        cls.dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", cls.dll], check=True,
                                  stdout=subprocess.PIPE, text=True).stdout

    def test_pe32_i386(self):
        with open(self.dll, "rb") as f:
            data = f.read(4096)
        pe = int.from_bytes(data[0x3C:0x40], "little")
        self.assertEqual(data[pe:pe + 4], b"PE\0\0")
        self.assertEqual(int.from_bytes(data[pe + 4:pe + 6], "little"), 0x14C)  # i386
        self.assertEqual(int.from_bytes(data[pe + 24:pe + 26], "little"), 0x10B)  # PE32

    def test_exports_exactly_the_plain_callback_names(self):
        exported = set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)$", self.dump, re.M))
        self.assertEqual(exported, CALLBACKS)

    def test_imports_only_system_dlls(self):
        imported = {n.lower() for n in re.findall(r"DLL Name: (\S+)", self.dump)}
        self.assertTrue(imported)
        self.assertLessEqual(imported, SYSTEM_DLLS, imported - SYSTEM_DLLS)

    def test_version_resource_carries_the_release_text(self):
        with open(self.dll, "rb") as f:
            data = f.read()
        self.assertIn("Release 0.14".encode("utf-16-le"), data)
        self.assertIn("VS_VERSION_INFO".encode("utf-16-le"), data)


class CallbacksThatDoNothingTest(unittest.TestCase):
    def test_each_returns_zero(self):
        with HostSim() as host:
            host.cmd("load")
            for name in ["BKC_OnOpenFolder", "BKC_OnOutgoing", "BKC_OnKeyDispatch", "BKC_OnRetrieve",
                         "BKC_OnFinishRetrieve"]:
                self.assertEqual(host.cmd("call " + name), [b"result: 0"], name)


class FaultsStayInsideTheLibraryTest(unittest.TestCase):
    def test_unreadable_settings_file_does_not_take_down_the_host(self):
        with HostSim() as host:
            os.makedirs(host.ini)  # a directory where the settings file should be
            host.cmd("load")
            self.assertEqual(host.cmd("start"), [b"result: 0"])
            self.assertEqual(host.cmd("exit"), [b"result: 0"])
            host.cmd("unload")
            self.assertTrue(any("Qarn.ini" in s for s in host.status_texts()), host.status_texts())


if __name__ == "__main__":
    unittest.main()
