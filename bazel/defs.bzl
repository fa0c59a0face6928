"""cresk_test: a Bazel test that runs .cresk transcripts with cresk.

    load("@cresk//bazel:defs.bzl", "cresk_test")

    cresk_test(
        name = "cli_test",
        srcs = glob(["tests/cli/*.cresk"]),
        data = ["tests/cli/setup.cresk"],
        tools = ["//src:mytool"],
        shard_count = 4,
    )

The test runs `cresk test` in the test's runfiles with the flags the rule
makes (--path, --parallel), then the target's `args` and `--test_arg`s, then
each transcript by its runfiles path. cresk itself reads what Bazel's test
runner sets: the shard variables, TEST_SHARD_STATUS_FILE, XML_OUTPUT_FILE,
TESTBRIDGE_TEST_ONLY.
"""

def _shell_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"

_NAME_CHARACTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_0123456789"

def _is_name(text):
    # A shell variable's name: a letter or _, then letters, digits and _.
    if not text or text[0] in "0123456789":
        return False
    for i in range(len(text)):
        if text[i] not in _NAME_CHARACTERS:
            return False
    return True

def _runfiles_path(file):
    # Relative to the main repository's runfiles folder, where a test runs;
    # a file of another repository is "../repo/path".
    return file.short_path

def _cresk_test_impl(ctx):
    transcripts = []
    for src in ctx.files.srcs:
        if not src.is_directory and not src.basename.endswith(".cresk"):
            fail("srcs of cresk_test are .cresk files or folders made of them, not %s" % src.short_path)
        transcripts.append(src)

    # Each transcript by its own path, those in a generated folder too (the
    # folder is listed when the list is written, after it is made): a link to
    # a folder, as Bazel lays out runfiles without a sandbox, cannot hide one.
    listing = ctx.actions.declare_file(ctx.label.name + ".transcripts")
    names = ctx.actions.args()
    names.add(listing)
    names.add_all(transcripts, map_each = _runfiles_path, expand_directories = True)
    ctx.actions.run_shell(
        outputs = [listing],
        inputs = transcripts,
        arguments = [names],
        command = 'out=$1; shift; for f in "$@"; do case $f in *.cresk) printf "%s\\n" "$f";; esac; done > "$out"',
        mnemonic = "CreskTranscripts",
        progress_message = "Listing the transcripts of %s" % ctx.label,
    )

    flags = []
    seen = {}
    for tool in ctx.attr.tools:
        executable = tool.files_to_run.executable
        files = [executable] if executable else tool.files.to_list()
        for file in files:
            folder = _runfiles_path(file).rpartition("/")[0]
            if folder not in seen:
                seen[folder] = True
                flags.append("--path \"$PWD\"/" + _shell_quote(folder or "."))
    if ctx.attr.jobs:
        flags.append("--parallel")

    lines = [
        "#!/bin/sh",
        "# %s: written by cresk_test (bazel/defs.bzl)." % ctx.label,
    ]
    targets = ctx.attr.data + ctx.attr.tools
    for key, value in sorted(ctx.attr.test_env.items()):
        if not _is_name(key):
            fail("env names a variable the shell cannot set: %r" % key)
        lines.append("export %s=%s" % (key, _shell_quote(ctx.expand_location(value, targets))))
    if ctx.attr.jobs:
        lines.append("export CRESK_JOBS=" + _shell_quote(ctx.attr.jobs))
    if ctx.attr.tmpdir == "test":
        lines.append('export TMPDIR="$TEST_TMPDIR"')
    lines += [
        "set -- test %s \"$@\"" % " ".join(flags),
        "while IFS= read -r transcript; do set -- \"$@\" \"$transcript\"; done < %s" %
        _shell_quote(_runfiles_path(listing)),
        "exec \"$PWD\"/%s \"$@\"" % _shell_quote(_runfiles_path(ctx.executable.cresk)),
        "",
    ]
    launcher = ctx.actions.declare_file(ctx.label.name + ".sh")
    ctx.actions.write(launcher, "\n".join(lines), is_executable = True)

    runfiles = ctx.runfiles(files = transcripts + ctx.files.data + ctx.files.tools + [listing])
    for target in [ctx.attr.cresk] + ctx.attr.data + ctx.attr.tools:
        runfiles = runfiles.merge(target[DefaultInfo].default_runfiles)
    return [DefaultInfo(executable = launcher, runfiles = runfiles)]

_cresk_test = rule(
    implementation = _cresk_test_impl,
    test = True,
    attrs = {
        "srcs": attr.label_list(allow_files = True, mandatory = True),
        "data": attr.label_list(allow_files = True),
        "tools": attr.label_list(allow_files = True, cfg = "target"),
        "test_env": attr.string_dict(),
        "cresk": attr.label(
            default = Label("//:cresk"),
            executable = True,
            cfg = "target",
        ),
        "tmpdir": attr.string(default = "system", values = ["system", "test"]),
        "jobs": attr.string(),
    },
)

def cresk_test(name, srcs, data = [], tools = [], env = {}, cresk = None, tmpdir = "system", **kwargs):
    """Runs the transcripts `srcs` with cresk, as a test.

    Args:
      name: the test's name.
      srcs: .cresk files: files, globs, generated files, or targets that
        make them (a folder a rule makes is searched for .cresk files when
        the test is built). Each is passed to cresk by its own path.
      data: what the transcripts read: setup files, fixtures.
      tools: programs the transcripts run; the folder of each goes on
        --path, so the transcripts call them by name.
      env: variables set for the test (and so for each transcript's shell);
        $(rootpath ...) of data and tools is expanded.
      cresk: the cresk that runs the tests; the one built from this
        repository unless given.
      tmpdir: "system": the scratch folders go where TMPDIR says (as Bazel
        sets it, else /tmp); "test": below TEST_TMPDIR, which Bazel empties
        for each run (its paths are long: about 124 bytes, too long for a
        Unix socket's name).
      **kwargs: the usual test attributes: args (passed to `cresk test`
        after the rule's own flags, before --test_arg), size, timeout,
        shard_count, tags (a "cpu:N" tag runs the files in parallel, N at
        once, with CRESK_JOBS=N), flaky, visibility, ...
    """
    jobs = ""
    for tag in kwargs.get("tags", []):
        if tag.startswith("cpu:"):
            jobs = tag[len("cpu:"):]
    if cresk != None:
        kwargs["cresk"] = cresk
    _cresk_test(
        name = name,
        srcs = srcs,
        data = data,
        tools = tools,
        test_env = env,
        tmpdir = tmpdir,
        jobs = jobs,
        **kwargs
    )
