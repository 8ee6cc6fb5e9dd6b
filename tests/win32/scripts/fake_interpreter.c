/* Stands in for the Perl and Ruby interpreters in the tests: run as
 *   fake_interpreter.exe "...\cm_name.pl"
 * it prints how it was called and leaves one article whose title names the script file and
 * whose body is the whole command line, so tests can see what the plug-in started. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  const char* script = argc > 1 ? argv[1] : "(none)";
  const char* base = strrchr(script, '\\');
  FILE* f;
  base = base ? base + 1 : script;
  printf("interpreter running %s\n", base);
  fflush(stdout);
  f = fopen("interp.cm$", "wb");
  if (!f) return 1;
  fprintf(f, "T via %s\r\nN interp\r\nE interp@example.jp\r\nS 1,*,24/05/01,10:00\r\nM\r\n%s\r\n.\r\n", base,
          GetCommandLineA());
  fclose(f);
  return 0;
}
