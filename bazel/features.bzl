"""cresk_features.h for the Bazel build.

CMake learns what the system offers by compiling a probe for each call
(cmake/CreskFeatures.cmake). Bazel has no configure step, so here each
CRESK_HAVE_* macro has a value per system: on Linux a preprocessor
condition, decided where the header is included, on macOS a constant (what
CMake's checks find against the macOS SDK that .ci/zig links with). A call
the condition cannot vouch for takes its portable path, as a CMake build
without it would.
"""

# What the conditions read: the headers that define the macros they test,
# and the C library's version where it is glibc (each call below is in glibc
# from the version named; another C library gets the portable paths).
_PRELUDE = """\
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__GLIBC__)
#define CRESK_GLIBC_AT_LEAST(major, minor) __GLIBC_PREREQ(major, minor)
#else
#define CRESK_GLIBC_AT_LEAST(major, minor) 0
#endif
"""

LINUX = {
    "CRESK_HAVE_PIPE2": "CRESK_GLIBC_AT_LEAST(2, 9)",
    "CRESK_HAVE_PPOLL": "CRESK_GLIBC_AT_LEAST(2, 4)",
    "CRESK_HAVE_PIDFD_OPEN": "defined(SYS_pidfd_open)",
    "CRESK_HAVE_EVENTFD": "CRESK_GLIBC_AT_LEAST(2, 8)",
    "CRESK_HAVE_SPAWN_ADDCHDIR": "CRESK_GLIBC_AT_LEAST(2, 29)",
    "CRESK_HAVE_SPAWN_ADDCLOSEFROM": "CRESK_GLIBC_AT_LEAST(2, 34)",
    "CRESK_HAVE_PRLIMIT": "CRESK_GLIBC_AT_LEAST(2, 13)",
    "CRESK_HAVE_SIGRTMIN": "defined(SIGRTMIN)",
    "CRESK_HAVE_F_SETPIPE_SZ": "defined(F_SETPIPE_SZ)",
    "CRESK_HAVE_FALLOCATE": "CRESK_GLIBC_AT_LEAST(2, 10)",
    "CRESK_HAVE_GETRANDOM": "CRESK_GLIBC_AT_LEAST(2, 25)",
    # <sys/stat.h> brings in the kernel's <linux/stat.h> from glibc 2.28 on.
    "CRESK_HAVE_SYS_STATX": "CRESK_GLIBC_AT_LEAST(2, 28) && defined(SYS_statx) && defined(STATX_MNT_ID)",
    "CRESK_HAVE_O_PATH": "defined(O_PATH)",
    "CRESK_HAVE_DIRENT_D_TYPE": "1",
    "CRESK_HAVE_GETENTROPY": "CRESK_GLIBC_AT_LEAST(2, 25)",
    "CRESK_HAVE_GETENTROPY_IN_SYS_RANDOM": "CRESK_GLIBC_AT_LEAST(2, 25)",
    "CRESK_HAVE_STAT_MTIM": "1",
    "CRESK_HAVE_STAT_MTIMESPEC": "0",
    "CRESK_HAVE_TIOCGWINSZ": "1",
}

MACOS = {
    "CRESK_HAVE_PIPE2": "0",
    "CRESK_HAVE_PPOLL": "0",
    "CRESK_HAVE_PIDFD_OPEN": "0",
    "CRESK_HAVE_EVENTFD": "0",
    "CRESK_HAVE_SPAWN_ADDCHDIR": "1",
    "CRESK_HAVE_SPAWN_ADDCLOSEFROM": "0",
    "CRESK_HAVE_PRLIMIT": "0",
    "CRESK_HAVE_SIGRTMIN": "0",
    "CRESK_HAVE_F_SETPIPE_SZ": "0",
    "CRESK_HAVE_FALLOCATE": "0",
    "CRESK_HAVE_GETRANDOM": "0",
    "CRESK_HAVE_SYS_STATX": "0",
    "CRESK_HAVE_O_PATH": "0",
    "CRESK_HAVE_DIRENT_D_TYPE": "1",
    "CRESK_HAVE_GETENTROPY": "0",
    "CRESK_HAVE_GETENTROPY_IN_SYS_RANDOM": "0",
    "CRESK_HAVE_STAT_MTIM": "0",
    "CRESK_HAVE_STAT_MTIMESPEC": "1",
    "CRESK_HAVE_TIOCGWINSZ": "1",
}

def _definition(name, value):
    if value in ("0", "1"):
        return "#define %s %s\n" % (name, value)
    return "#if %s\n#define %s 1\n#else\n#define %s 0\n#endif\n" % (value, name, name)

def _features_header_impl(ctx):
    text = "// Written by the Bazel build (bazel/features.bzl); do not edit.\n#pragma once\n\n"
    features = ctx.attr.macros
    if [v for v in features.values() if v not in ("0", "1")]:
        text += _PRELUDE + "\n"
    for name, value in sorted(features.items()):
        text += _definition(name, value)
    ctx.actions.write(ctx.outputs.out, text)

_features_header = rule(
    implementation = _features_header_impl,
    attrs = {
        "macros": attr.string_dict(mandatory = True),
        "out": attr.output(mandatory = True),
    },
)

def cresk_features_header(name, out, linux, macos):
    """Writes `out` with the features of the system built for.

    Args:
      name: the rule's name.
      out: the header's name.
      linux: config_setting for a Linux target.
      macos: config_setting for a macOS target.
    """
    _features_header(
        name = name,
        out = out,
        macros = select({linux: LINUX, macos: MACOS}, no_match_error = "cresk builds with Bazel for Linux and macOS"),
    )
