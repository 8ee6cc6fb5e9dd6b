/* A sample BBS script: reads a small BBS kept as a text file (the folder's URL setting in
 * "zodo_BBS.ini" names it) and leaves its posts as an article file for the plug-in.
 *
 * The sample BBS (examples/samplebbs/board.txt, UTF-8) holds posts like
 *   No: 2 / Parent: 1 / Date: 24/05/01 10:02 / Name: ... / Mail: ... / Title: ...
 *   (an empty line, the body, then a line "----")
 * and the article file is written in Shift_JIS, as every text of the plug-in is. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* UTF-8 to Shift_JIS (code page 932). */
static void ToSjis(const char* utf8, char* out, int size) {
  WCHAR wide[4096];
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 4096);
  if (n <= 0 || WideCharToMultiByte(932, 0, wide, -1, out, size, NULL, NULL) <= 0) {
    strncpy(out, utf8, (size_t)size - 1);
    out[size - 1] = '\0';
  }
}

static void Chomp(char* s) {
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r')) s[--n] = '\0';
}

static const char* Field(const char* line, const char* name) {
  size_t n = strlen(name);
  return strncmp(line, name, n) == 0 && line[n] == ':' ? line + n + 2 : NULL;
}

int main(int argc, char** argv) {
  char ini[MAX_PATH], source[MAX_PATH], line[4096], sjis[8192];
  char no[32] = "*", parent[32] = "*", date[32] = "", time_[32] = "";
  int inBody = 0, posts = 0;
  FILE *in, *out;
  GetCurrentDirectoryA(MAX_PATH, ini);
  strcat(ini, "\\zodo_BBS.ini");
  if (argc == 2 && strcmp(argv[1], "i") == 0) {
    /* The settings dialog asks which fields this script uses and what they are called (the
     * literals are Shift_JIS in the program, as the build compiles them). */
    WritePrivateProfileStringA("DIALOG", "URL", "1", ini);
    WritePrivateProfileStringA("DIALOG", "_URL", "掲示板ファイル (URL)", ini);
    WritePrivateProfileStringA("DIALOG", "UPURL", "1", ini);
    WritePrivateProfileStringA("DIALOG", "_UPURL", "投稿先 (UPURL)", ini);
    return 0;
  }
  GetPrivateProfileStringA("BASIC", "URL", "", source, MAX_PATH, ini);
  printf("reading %s\n", source);
  fflush(stdout);
  in = fopen(source, "rb");
  if (!in) {
    fprintf(stderr, "cannot open the BBS %s\n", source);
    return 1;
  }
  out = fopen("demo.cm$", "wb");
  if (!out) {
    fclose(in);
    return 1;
  }
  /* The post definitions: the form that examples/samplebbs/samplebbs.py takes, posted to the
   * folder's UPURL (item 2 is not "$C"). */
  fprintf(out, "#F:x,post,\"mode=reply&ref=$Sr&subject=$T&name=$N&email=$E&body=$M\"\r\n");
  fprintf(out, "#P:x,post,\"mode=new&subject=$T&name=$N&email=$E&body=$M\"\r\n");
  while (fgets(line, sizeof line, in)) {
    const char* v;
    Chomp(line);
    if (strcmp(line, "----") == 0) {
      fprintf(out, ".\r\n");
      inBody = 0;
      ++posts;
      continue;
    }
    if (inBody) {
      ToSjis(line, sjis, sizeof sjis);
      fprintf(out, "%s\r\n", sjis);
    } else if (line[0] == '\0') {
      fprintf(out, "S %s,%s,%s,%s\r\nM\r\n", no, parent, date, time_);
      inBody = 1;
    } else if ((v = Field(line, "No"))) {
      snprintf(no, sizeof no, "%s", v);
    } else if ((v = Field(line, "Parent"))) {
      snprintf(parent, sizeof parent, "%s", v);
    } else if ((v = Field(line, "Date"))) {
      sscanf(v, "%31s %31s", date, time_);
    } else if ((v = Field(line, "Name"))) {
      ToSjis(v, sjis, sizeof sjis);
      fprintf(out, "N %s\r\n", sjis);
    } else if ((v = Field(line, "Mail"))) {
      fprintf(out, "E %s\r\n", v);
    } else if ((v = Field(line, "Title"))) {
      ToSjis(v, sjis, sizeof sjis);
      fprintf(out, "T %s\r\n", sjis);
    }
  }
  fclose(in);
  fclose(out);
  printf("%d posts read\n", posts);
  return 0;
}
