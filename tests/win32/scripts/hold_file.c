/* Holds a file open for the tests, as another program (a virus scanner, an editor) may:
 *   hold_file.exe PATH SHARE RELEASE
 * opens PATH for reading, sharing with others only what SHARE names ("r" reading, "w" writing,
 * "d" deleting and renaming, "-" nothing), prints "held" once it has it, and closes it once a
 * file RELEASE exists. Prints "cannot open" and ends when PATH cannot be opened. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  DWORD share = 0;
  HANDLE h;
  if (argc != 4) {
    fprintf(stderr, "usage: hold_file PATH SHARE RELEASE\n");
    return 2;
  }
  if (strchr(argv[2], 'r')) share |= FILE_SHARE_READ;
  if (strchr(argv[2], 'w')) share |= FILE_SHARE_WRITE;
  if (strchr(argv[2], 'd')) share |= FILE_SHARE_DELETE;
  h = CreateFileA(argv[1], GENERIC_READ, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    printf("cannot open (error %lu)\n", (unsigned long)GetLastError());
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  while (GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  CloseHandle(h);
  printf("released\n");
  return 0;
}
