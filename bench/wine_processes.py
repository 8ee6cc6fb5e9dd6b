"""Finding the Linux processes behind Wine programs, and reading what they cost.

A Windows program under Wine is a Linux process whose command line holds the program's own
arguments; the wine server that serves a prefix works in a directory named after the prefix's
device and inode. Processor times come from /proc (the scheduler's counts per thread).
"""
import os

TICK = 1.0 / os.sysconf("SC_CLK_TCK")


def pid_with_argument(needle):
    """The Wine process (not a shell that started it) whose command line contains `needle` (bytes),
    or None."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if needle not in f.read():
                    continue
            exe = os.path.basename(os.readlink("/proc/%s/exe" % pid))
            if exe.startswith("wine") and not exe.startswith("wineserver"):
                return int(pid)
        except OSError:
            pass
    return None


def wineserver_pid(prefix):
    """The wine server of the Wine prefix `prefix`, or None."""
    st = os.stat(prefix)
    suffix = "/server-%x-%x" % (st.st_dev, st.st_ino)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/cwd" % pid).endswith(suffix) and \
                    os.path.basename(os.readlink("/proc/%s/exe" % pid)).startswith("wineserver"):
                return int(pid)
        except OSError:
            pass
    return None


def cpu_seconds(pid):
    """Processor time of all threads of `pid` so far, in seconds (0 if it is gone): from the
    scheduler's nanosecond counts where the kernel keeps them, else from /proc/<pid>/stat's ticks."""
    try:
        total = 0
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        return total / 1e9
    except (OSError, ValueError, TypeError):
        pass
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, TypeError):
        return 0.0
    # After the command name: state is field 3, utime field 14, stime field 15.
    return (int(fields[11]) + int(fields[12])) * TICK


def _status_kb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peak_memory_kb(pid):
    """Peak resident memory (VmHWM) of `pid`, in KB."""
    return _status_kb(pid, "VmHWM")


def resident_memory_kb(pid):
    """Resident memory now (VmRSS) of `pid`, in KB."""
    return _status_kb(pid, "VmRSS")


def reset_peak_memory(pid):
    """Sets the peak (VmHWM) of `pid` back to its resident memory now; False where the kernel does
    not let it (the peak then counts from the process's start)."""
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def main_thread_schedstat(pid):
    """The file that holds the processor time, in nanoseconds, of the main thread of `pid` (Wine
    runs a program's main thread on the process's first thread), or None."""
    path = "/proc/%d/task/%d/schedstat" % (pid, pid)
    return path if os.path.exists(path) else None
