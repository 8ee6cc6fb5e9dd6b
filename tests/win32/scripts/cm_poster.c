/* A BBS script for the tests of posting through a folder's script. Run as "cm_poster.exe post
 * <post file>" it records its arguments in "post_args.txt" (one a line) and a copy of the post
 * file in "post_copy.txt", says two lines (text mode: CR LF), and ends as section BASIC of "zodo_BBS.ini" in its
 * working directory says:
 *   POSTEXIT  the exit code (default 0); its last line then says why
 *   POSTHANG  1: it says "waiting for the board" and never ends
 * Run otherwise it does nothing. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int IntSetting(const char* key, int def) {
  char ini[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, ini);
  strcat(ini, "\\zodo_BBS.ini");
  return (int)GetPrivateProfileIntA("BASIC", key, def, ini);
}

int main(int argc, char** argv) {
  FILE* f;
  int i, code;
  if (argc < 2 || strcmp(argv[1], "post") != 0) return 0;
  f = fopen("post_args.txt", "wb");
  if (f) {
    for (i = 1; i < argc; ++i) fprintf(f, "%s\r\n", argv[i]);
    fclose(f);
  }
  if (argc >= 3) {
    FILE* in = fopen(argv[2], "rb");
    FILE* out = fopen("post_copy.txt", "wb");
    char buf[4096];
    size_t n;
    while (in && out && (n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
    if (in) fclose(in);
    if (out) fclose(out);
  }
  printf("posting to the board\n");
  fflush(stdout);
  if (IntSetting("POSTHANG", 0)) {
    printf("waiting for the board\n");
    fflush(stdout);
    for (;;) Sleep(1000);
  }
  code = IntSetting("POSTEXIT", 0);
  if (code != 0)
    printf("ERROR: the board refused the post\n");
  else
    printf("posted\n");
  fflush(stdout);
  return code;
}
