/* A BBS script for the tests that leaves its article file to a process of its own, started
 * detached and not waited for, as a script that hands the writing to a background job does. It
 * reads its settings from "zodo_BBS.ini" in its working directory (section BASIC):
 *   ARTICLES  number of articles (default 10)
 *   HALF      articles written before the writer stops to wait (default ARTICLES / 2); it writes
 *             the next one's field lines and first body line too, so the file ends inside it
 *   TAG       the file is "<TAG>.cm$" and every title starts with it (default "slow")
 * The writer keeps the file open throughout (opened as the C runtime opens a file for "wb", which
 * shares reading and writing), writes up to HALF, creates "<TAG>.half", waits until "<TAG>.go"
 * exists, writes the rest, closes the file and creates "<TAG>.done". The script returns once
 * "<TAG>.half" exists, so the check that ran it finds the file half written and still open. Only
 * the first run starts a writer: later runs find "<TAG>.started" and leave the folder alone. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

static int Exists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

static void Touch(const char* name) {
  FILE* f = fopen(name, "wb");
  if (f) fclose(f);
}

static void Article(FILE* f, const char* tag, int n, int whole) {
  fprintf(f, "T %s article %d\r\nN writer %d\r\nE writer%d@example.jp\r\nS %d,*,24/05/%02d,12:%02d\r\nM\r\n", tag, n,
          n, n, n, 1 + n % 28, n % 60);
  fprintf(f, "First line of article %d.\r\n", n);
  if (!whole) return;
  fprintf(f, "Last line of article %d.\r\n.\r\n", n);
}

static int Writer(const char* tag, int count, int half) {
  char name[MAX_PATH], mark[MAX_PATH];
  FILE* f;
  int n;
  sprintf(name, "%s.cm$", tag);
  f = fopen(name, "wb");
  if (!f) return 1;
  for (n = 1; n <= half; ++n) Article(f, tag, n, 1);
  if (half < count) Article(f, tag, half + 1, 0);  /* cut inside the next article */
  fflush(f);
  sprintf(mark, "%s.half", tag);
  Touch(mark);
  sprintf(mark, "%s.go", tag);
  while (!Exists(mark)) Sleep(20);
  if (half < count) fprintf(f, "Last line of article %d.\r\n.\r\n", half + 1);
  for (n = half + 2; n <= count; ++n) Article(f, tag, n, 1);
  fclose(f);
  sprintf(mark, "%s.done", tag);
  Touch(mark);
  return 0;
}

int main(int argc, char** argv) {
  char tag[128], mark[MAX_PATH], self[MAX_PATH], command[2 * MAX_PATH];
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  int count, half, waited;
  Setting("TAG", "slow", tag, sizeof tag);
  count = IntSetting("ARTICLES", 10);
  half = IntSetting("HALF", count / 2);
  if (argc == 2 && strcmp(argv[1], "write") == 0) return Writer(tag, count, half);

  sprintf(mark, "%s.started", tag);
  if (Exists(mark)) {
    printf("writer started before\n");
    return 0;
  }
  Touch(mark);
  GetModuleFileNameA(NULL, self, MAX_PATH);
  sprintf(command, "\"%s\" write", self);
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  /* No handle is inherited: the plug-in waits for the end of this script's output only. */
  if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &si, &pi)) {
    fprintf(stderr, "cannot start the writer\n");
    return 1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  sprintf(mark, "%s.half", tag);
  for (waited = 0; !Exists(mark) && waited < 30000; waited += 20) Sleep(20);
  printf("writer at article %d of %d\n", half, count);
  return 0;
}
