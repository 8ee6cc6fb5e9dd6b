/* perl.exe of the tests and the demo: stands in for a Windows Perl, which cannot be installed
 * here, by running this machine's Perl (/usr/bin/perl, or QARN_UNIX_PERL) under Wine.
 *
 * The plug-in starts it as it would start a Windows Perl ("perl.exe" "<folder>\cm_name.pl" [post
 * <file>]) in the BBS folder, with a pipe as standard output and error and no standard input, and
 * reads the script's output and exit code. The stand-in
 *   - gives Perl the arguments that are Windows paths (drive letter, colon, backslash) as Unix
 *     paths, and the working folder likewise; other arguments pass as they are;
 *   - passes its environment on (Wine hands a Unix program the Windows environment; PATH, HOME,
 *     TEMP and TMP come from the Unix side), SSL_CERT_FILE and SSL_CERT_DIR mapped when they
 *     hold Windows paths;
 *   - copies Perl's standard output and error to its own standard output, and
 *   - ends with Perl's exit code.
 *
 * How Wine starts a Unix program: CreateProcess of a file that is no PE image (an ELF program, a
 * "#!" script) makes Wine fork twice and exec it as a Unix process (ntdll's fork_and_exec). The
 * Unix fds behind the handles given as standard input and output become its fds 0 and 1, but a
 * handle without a Unix fd gives /dev/null, and Wine's pipes (CreatePipe, the plug-in's output
 * pipe) have none: wineserver carries their data itself. Standard error stays Wine's own fd 2.
 * Its working folder is the one given, as a Unix folder, and its environment the Windows
 * environment given. CreateProcess succeeds without a process handle: the Unix process cannot be
 * waited for and its exit code is lost. (A process that gets a console of its own gets /dev/null
 * for both; DETACHED_PROCESS keeps consoles out of the way.)
 * So the stand-in hands Perl one end of a connected pair of loopback sockets as standard output
 * (a Winsock socket is a Unix socket underneath), runs it through /bin/sh, which sends Perl's
 * standard error there too and writes the exit code to a file, and copies what arrives to its
 * own standard output until the socket's end, which comes when the shell has ended and so the
 * file is complete.
 *
 * Not a Windows Perl in one respect: when the plug-in ends the script at its time limit, it ends
 * this program, and the Unix Perl runs on until it next writes (it then finds its output closed).
 */
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

typedef char* (CDECL *UnixNameFn)(LPCWSTR);
typedef WCHAR* (CDECL *DosNameFn)(LPCSTR);

static UnixNameFn g_unixName;

/* The shell's part: $1 the working folder, $2 the exit code file, the rest Perl's command. */
static const WCHAR kShell[] =
    L"status=$2; cd -- \"$1\" 2>&1 || { echo 127 >\"$status\"; exit; }; shift 2; \"$@\" 2>&1; echo $? >\"$status\"";

static void Fail(const char* what, DWORD code) {
  char line[512];
  DWORD written;
  int n = _snprintf(line, sizeof line - 1, "perl.exe (stand-in): %s (%lu)\r\n", what, (unsigned long)code);
  if (n < 0) n = (int)strlen(line);
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)n, &written, NULL);
}

/* A Unix name (UTF-8 here: Wine's Unix file names follow the locale, ja_JP.UTF-8) as UTF-16. */
static WCHAR* Widen(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, NULL, 0);
  WCHAR* w = (WCHAR*)malloc(sizeof(WCHAR) * (n > 0 ? n : 1));
  if (n <= 0 || !MultiByteToWideChar(CP_UTF8, 0, s, -1, w, n)) w[0] = 0;
  return w;
}

static int IsWindowsPath(const WCHAR* s) {
  return ((s[0] >= L'A' && s[0] <= L'Z') || (s[0] >= L'a' && s[0] <= L'z')) && s[1] == L':' &&
         (s[2] == L'\\' || s[2] == L'/');
}

/* The Unix path of a Windows path (a new string), or NULL. */
static WCHAR* UnixPath(const WCHAR* path) {
  char* unix = g_unixName(path);
  WCHAR* w;
  if (!unix) return NULL;
  w = Widen(unix);
  HeapFree(GetProcessHeap(), 0, unix);
  return w;
}

/* Appends `arg` to `cmd` quoted as the Windows rules for command lines read it back (Wine splits
 * the command line of a Unix program into its argv by the same rules). */
static void AppendQuoted(WCHAR* cmd, const WCHAR* arg) {
  WCHAR* out = cmd + wcslen(cmd);
  const WCHAR* p;
  if (*cmd) *out++ = L' ';
  *out++ = L'"';
  for (p = arg;; ++p) {
    size_t backslashes = 0;
    while (*p == L'\\') {
      ++p;
      ++backslashes;
    }
    if (*p == 0) {
      while (backslashes--) { *out++ = L'\\'; *out++ = L'\\'; }
      break;
    }
    if (*p == L'"') {
      while (backslashes--) { *out++ = L'\\'; *out++ = L'\\'; }
      *out++ = L'\\';
    } else {
      while (backslashes--) *out++ = L'\\';
    }
    *out++ = *p;
  }
  *out++ = L'"';
  *out = 0;
}

/* Two connected loopback sockets: *reader stays here, *writer becomes the Unix side's output. */
static int SocketPair(SOCKET* reader, SOCKET* writer) {
  struct sockaddr_in addr;
  int len = sizeof addr;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  *reader = *writer = INVALID_SOCKET;
  if (listener == INVALID_SOCKET) return 0;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, (struct sockaddr*)&addr, sizeof addr) == 0 && listen(listener, 1) == 0 &&
      getsockname(listener, (struct sockaddr*)&addr, &len) == 0 &&
      (*writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) != INVALID_SOCKET &&
      connect(*writer, (struct sockaddr*)&addr, sizeof addr) == 0)
    *reader = accept(listener, NULL, NULL);
  closesocket(listener);
  if (*reader != INVALID_SOCKET) return 1;
  if (*writer != INVALID_SOCKET) closesocket(*writer);
  return 0;
}

static void MapEnvironmentPath(const WCHAR* name) {
  WCHAR value[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
  WCHAR* unix;
  if (n == 0 || n >= MAX_PATH * 2 || !IsWindowsPath(value)) return;
  if ((unix = UnixPath(value)) != NULL) {
    SetEnvironmentVariableW(name, unix);
    free(unix);
  }
}

int main(void) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  DosNameFn dosName = (DosNameFn)GetProcAddress(kernel, "wine_get_dos_file_name");
  const char* perl = getenv("QARN_UNIX_PERL");
  WCHAR **argv, *shell, *here, *statusUnix, *cmd, folder[MAX_PATH * 2], temp[MAX_PATH], status[MAX_PATH];
  size_t size;
  int argc, i, exitCode = 255;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  SOCKET reader, writer;
  WSADATA wsa;
  int got;
  STARTUPINFOW si;
  PROCESS_INFORMATION pi;
  char buffer[4096];
  DWORD written;
  FILE* f;

  g_unixName = (UnixNameFn)GetProcAddress(kernel, "wine_get_unix_file_name");
  if (!g_unixName || !dosName) {
    Fail("this stand-in runs under Wine only", ERROR_PROC_NOT_FOUND);
    return 255;
  }
  argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) {
    Fail("cannot read the command line", GetLastError());
    return 255;
  }
  if (!GetCurrentDirectoryW(MAX_PATH * 2, folder) || !(here = UnixPath(folder))) {
    Fail("cannot map the working folder", GetLastError());
    return 255;
  }
  if (!GetTempPathW(MAX_PATH, temp) || !GetTempFileNameW(temp, L"prl", 0, status) ||
      !(statusUnix = UnixPath(status))) {
    Fail("cannot make the exit code file", GetLastError());
    return 255;
  }
  MapEnvironmentPath(L"SSL_CERT_FILE");
  MapEnvironmentPath(L"SSL_CERT_DIR");

  /* /bin/sh -c kShell sh <folder> <exit code file> <perl> <arguments> */
  shell = dosName("/bin/sh");
  if (!shell) {
    Fail("no /bin/sh", ERROR_FILE_NOT_FOUND);
    return 255;
  }
  size = wcslen(shell) + wcslen(kShell) + wcslen(here) + wcslen(statusUnix) + 64;
  size += perl ? strlen(perl) * 2 : 16;
  for (i = 1; i < argc; ++i) size += wcslen(argv[i]) * 2 + MAX_PATH * 2 + 4;
  cmd = (WCHAR*)calloc(size * 2 + 16, sizeof(WCHAR));
  AppendQuoted(cmd, shell);
  AppendQuoted(cmd, L"-c");
  AppendQuoted(cmd, kShell);
  AppendQuoted(cmd, L"sh");
  AppendQuoted(cmd, here);
  AppendQuoted(cmd, statusUnix);
  {
    WCHAR* p = Widen(perl && *perl ? perl : "/usr/bin/perl");
    AppendQuoted(cmd, p);
    free(p);
  }
  for (i = 1; i < argc; ++i) {
    WCHAR* mapped = IsWindowsPath(argv[i]) ? UnixPath(argv[i]) : NULL;
    AppendQuoted(cmd, mapped ? mapped : argv[i]);
    free(mapped);
  }

  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0 || !SocketPair(&reader, &writer)) {
    Fail("cannot make a socket pair", WSAGetLastError());
    return 255;
  }
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = NULL; /* Perl reads /dev/null, as a script of the plug-in has no standard input */
  si.hStdOutput = (HANDLE)writer;
  si.hStdError = (HANDLE)writer;
  memset(&pi, 0, sizeof pi);
  if (!CreateProcessW(shell, cmd, NULL, NULL, TRUE, DETACHED_PROCESS, NULL, NULL, &si, &pi)) {
    Fail("cannot start /bin/sh", GetLastError());
    DeleteFileW(status);
    return 255;
  }
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  closesocket(writer);

  /* The end of the output: the shell, and whatever Perl started with the same output, has ended. */
  while ((got = recv(reader, buffer, sizeof buffer, 0)) > 0) {
    if (out && out != INVALID_HANDLE_VALUE) WriteFile(out, buffer, (DWORD)got, &written, NULL);
  }
  closesocket(reader);

  f = _wfopen(status, L"rb");
  if (!f || fscanf(f, "%d", &exitCode) != 1) {
    Fail("Perl ended without an exit code", 0);
    exitCode = 255;
  }
  if (f) fclose(f);
  DeleteFileW(status);
  return exitCode;
}
