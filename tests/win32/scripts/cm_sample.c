/* A BBS script for the tests: a Windows console program that behaves as the plug-in expects of
 * one. It reads its settings from "zodo_BBS.ini" in its working directory (section BASIC):
 *   ARTICLES  number of articles to write (default 3)
 *   TAG       text put in front of every title (default "sample")
 *   SLEEP     milliseconds to wait before writing (default 0)
 *   FIRST     number of the first article (default 1)
 *   CHATTER   while sleeping, print a progress line every 20 ms (default 0: quiet)
 *   HOLD      before anything else, wait until a file of this name exists in the working
 *             directory (default: none), so a test decides when the script ends
 *   OUTPUT    lf or cr: stdout in binary mode, and a last line "<n>件の新しい記事" (Shift_JIS) ended
 *             by that byte alone, written apart from what comes before it (default: none)
 *   CHILD     1: first start a copy of this program that writes its process id into "child.pid"
 *             and then waits for ever, holding the script's output open (default 0)
 * prints progress on stdout and stderr, and leaves the articles in "<TAG>.cm$". With the single
 * argument i it writes its dialog description into section DIALOG instead, after waiting
 * ISLEEP milliseconds (default 0). */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <io.h>

static void Setting(const char* key, const char* def, char* out, DWORD size) {
  char ini[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, ini);
  strcat(ini, "\\zodo_BBS.ini");
  GetPrivateProfileStringA("BASIC", key, def, out, size, ini);
}

static int IntSetting(const char* key, int def) {
  char buf[32], d[32];
  sprintf(d, "%d", def);
  Setting(key, d, buf, sizeof buf);
  return atoi(buf);
}

int main(int argc, char** argv) {
  char tag[128], ini[MAX_PATH], name[MAX_PATH], hold[MAX_PATH];
  int count, sleepMs, first, i;
  FILE* f;
  if (argc == 2 && strcmp(argv[1], "i") == 0) {
    GetCurrentDirectoryA(MAX_PATH, ini);
    strcat(ini, "\\zodo_BBS.ini");
    sleepMs = IntSetting("ISLEEP", 0);
    if (sleepMs > 0) Sleep((DWORD)sleepMs);
    WritePrivateProfileStringA("DIALOG", "URL", "1", ini);
    WritePrivateProfileStringA("DIALOG", "_URL", "BBS address", ini);
    return 0;
  }
  if (argc == 2 && strcmp(argv[1], "c") == 0) {
    f = fopen("child.pid", "wb");
    if (f) {
      fprintf(f, "%lu", (unsigned long)GetCurrentProcessId());
      fclose(f);
    }
    Sleep(INFINITE);
    return 0;
  }
  if (IntSetting("CHILD", 0)) {
    char self[MAX_PATH], command[MAX_PATH + 8];
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    GetModuleFileNameA(NULL, self, MAX_PATH);
    sprintf(command, "\"%s\" c", self);
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  Setting("HOLD", "", hold, sizeof hold);
  if (hold[0])
    while (GetFileAttributesA(hold) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  count = IntSetting("ARTICLES", 3);
  sleepMs = IntSetting("SLEEP", 0);
  first = IntSetting("FIRST", 1);
  Setting("TAG", "sample", tag, sizeof tag);
  printf("reading %d articles\n", count);
  fflush(stdout);
  if (sleepMs > 0 && IntSetting("CHATTER", 0)) {
    for (i = 0; i * 20 < sleepMs; ++i) {
      printf("still reading (%d)\n", i);
      fflush(stdout);
      Sleep(20);
    }
  } else if (sleepMs > 0) {
    Sleep((DWORD)sleepMs);
  }
  sprintf(name, "%s.cm$", tag);
  f = fopen(name, "wb");
  if (!f) {
    fprintf(stderr, "cannot write %s\n", name);
    return 1;
  }
  fprintf(f, "#Pxnew=thread\r\n#Fxreply=article\r\n");
  for (i = 0; i < count; ++i) {
    const int n = first + i;
    fprintf(f, "T %s article %d\r\n", tag, n);
    fprintf(f, "N \x95\x5c\x8e\xa6 %d\r\n", n); /* Shift_JIS for a Japanese word, then the number */
    fprintf(f, "E writer%d@example.jp\r\n", n);
    fprintf(f, "S %d,%s,24/05/%02d,12:%02d\r\n", n, n > 1 ? "1" : "*", 1 + n % 28, n % 60);
    fprintf(f, "M\r\n");
    fprintf(f, "Body of article %d.\r\n..\r\n.dot line\r\n", n);
    fprintf(f, ".\r\n");
  }
  fclose(f);
  fprintf(stderr, "wrote %d articles\n", count);
  Setting("OUTPUT", "", name, sizeof name);
  if (strcmp(name, "lf") == 0 || strcmp(name, "cr") == 0) {
    _setmode(_fileno(stdout), _O_BINARY);
    Sleep(50);
    printf("%d\x8C\x8F\x82\xCC\x90V\x82\xB5\x82\xA2\x8BL\x8E\x96%s", count, name[0] == 'l' ? "\n" : "\r");
    fflush(stdout);
  }
  return 0;
}
