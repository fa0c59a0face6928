#!/usr/bin/env bash
# Runs the shell parts of the CI recipes (docs/ci.md) on a small project:
# the plain step, every job of the GitHub Actions matrix (shards on two
# systems) and of GitLab's parallel job, and the CMake module with ctest
# --output-junit against an installed cresk (Bazel's rule runs under a real
# Bazel in tests/bazel_test.sh). Each must pass and leave its JUnit reports,
# the shards of each system must run every file once, and no GitLab job may
# leave the shard variables to its later lines.
# Usage: ci_recipes_test.sh <cresk> <source-dir> <ctest> <cmake> <build-dir>
# Exits 77 when the YAML recipes cannot be read (no python3-yaml).
set -euo pipefail
cresk=$1
source_dir=$2
ctest=$3
cmake=$4
build=$5
python=/usr/bin/python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The fenced block after "<!-- recipe: NAME -->", in the README or in
# docs/ci.md, where the recipes are.
recipe() {
  awk -v name="$1" '$0 == "<!-- recipe: " name " -->" { armed = 1; next }
                    armed && /^```/ { if (inside) exit; inside = 1; next }
                    inside { print }' "$source_dir/README.md" "$source_dir/docs/ci.md"
}
for name in plain github gitlab cmake-lists cmake-step; do
  [ -n "$(recipe "$name")" ] || fail "neither README.md nor docs/ci.md has the recipe $name"
done

# The project: a program in build/bin, seven transcripts that call it.
project=$work/project
mkdir -p "$project/build/bin" "$project/tests/cli" "$work/bin"
printf '#!/bin/sh\necho "hello, ${1:-world}"\n' > "$project/build/bin/mytool"
chmod +x "$project/build/bin/mytool"
for i in 1 2 3 4 5 6 7; do
  printf '$ mytool %s\nhello, %s\n$ echo "$PORT" > /dev/null\n' "$i" "$i" > "$project/tests/cli/t$i.cresk"
done
ln -s "$cresk" "$work/bin/cresk"
export PATH="$work/bin:$PATH"
unset CRESK_JUNIT XML_OUTPUT_FILE TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE

# The testcases of some reports, sorted: one line "file line" each.
cases() { sed -n 's/.*<testcase name="[^"]*" classname="[^"]*" file="\([^"]*\)" line="\([0-9]*\)".*/\1 \2/p' "$@" | sort; }
cases_all=$(for i in 1 2 3 4 5 6 7; do printf 'tests/cli/t%s.cresk 1\ntests/cli/t%s.cresk 3\n' $i $i; done | sort)
fresh() { rm -rf "$project"/*.xml "$project/out"; }

# Plain step.
fresh
(cd "$project" && eval "$(recipe plain)") > "$work/plain.log" 2>&1 || fail "plain recipe: $(cat "$work/plain.log")"
[ "$(cases "$project/cresk-junit.xml" 2>/dev/null)" = "$cases_all" ] || fail "plain recipe: report lacks cases"

# CMake: a project with the README's CMakeLists.txt, against cresk installed
# from this build tree.
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
  fail "cmake recipe: install: $(cat "$work/install.log")"
recipe cmake-lists > "$project/CMakeLists.txt"
(cd "$project" && export CMAKE_PREFIX_PATH=$prefix PATH="$prefix/bin:$PATH" && eval "$(recipe cmake-step)") \
  > "$work/cmake.log" 2>&1 || fail "cmake recipe: $(cat "$work/cmake.log")"
if [ -s "$project/ctest-junit.xml" ]; then
  n=$(grep -c '<testcase ' "$project/ctest-junit.xml" || true)
  [ "$n" -eq 7 ] || fail "cmake recipe: ctest report has $n test cases, not 7"
else
  fail "cmake recipe: no ctest-junit.xml"
fi

# GitHub Actions and GitLab: the steps that call cresk, with the variables
# the CI system would give each job.
if [ ! -x "$python" ] || ! "$python" -c 'import yaml' 2>/dev/null; then
  echo "SKIP: python3-yaml is missing; the GitHub Actions and GitLab recipes were not run" >&2
  [ "$failures" -eq 0 ] || exit 1
  exit 77
fi
recipe github > "$work/github.yml"
recipe gitlab > "$work/gitlab.yml"
"$python" - "$work" <<'PY' || fail "the YAML recipes cannot be turned into jobs"
import itertools, re, shlex, sys, yaml
work = sys.argv[1]

gh = yaml.safe_load(open(f"{work}/github.yml"))
job = gh["jobs"]["cli-tests"]
matrix = job["strategy"]["matrix"]
axes = list(matrix)
jobs = [dict(zip(axes, values)) for values in itertools.product(*(matrix[a] for a in axes))]
# Every job of the matrix, with what GitHub would put in for its expressions;
# the reports of the jobs that differ only in the shard are one group, which
# must cover the suite once.
groups = {}
with open(f"{work}/github.sh", "w") as out:
    for number, values in enumerate(jobs):
        def expand(text):
            text = re.sub(r"\$\{\{ matrix\.([\w-]+) \}\}", lambda m: str(values[m.group(1)]), str(text))
            text = text.replace("${{ strategy.job-index }}", str(number))
            return text.replace("${{ strategy.job-total }}", str(len(jobs)))
        for step in job["steps"]:
            if not step.get("run", "").startswith("cresk "):
                continue
            env = {k: expand(v) for k, v in step.get("env", {}).items()}
            assignments = " ".join(f"{k}={shlex.quote(v)}" for k, v in env.items())
            out.write(f"( export {assignments}; {expand(step['run'])} )\n")
            group = tuple(v for a, v in values.items() if a != "shard")
            groups.setdefault(group, []).append(env["CRESK_JUNIT"])
with open(f"{work}/github-groups", "w") as out:
    for reports in groups.values():
        out.write(" ".join(reports) + "\n")
if len(groups) < 2:
    sys.exit("the GitHub recipe's matrix has no axis besides shard")

gl = yaml.safe_load(open(f"{work}/gitlab.yml"))
job = gl["cli-tests"]
# After the job's lines, the shard variables must be gone: a later ctest or
# cresk run of the job would otherwise run a shard of its own.
leftover = ('[ -z "${TEST_SHARD_INDEX+set}${TEST_TOTAL_SHARDS+set}" ] || '
            '{ echo "the job exported the shard variables"; exit 1; }')
with open(f"{work}/gitlab.sh", "w") as out:
    for node in range(1, job["parallel"] + 1):
        lines = [line for line in job["script"] if "build.sh" not in line]
        out.write(f"( export CI_NODE_INDEX={node} CI_NODE_TOTAL={job['parallel']}; set -e; "
                  + "; ".join(lines) + f"; {leftover}; mv cresk-junit.xml gitlab-{node}.xml )\n")
PY
fresh
(cd "$project" && bash -e "$work/github.sh") > "$work/github.log" 2>&1 || fail "github recipe: $(cat "$work/github.log")"
while read -r -a reports; do
  [ "$(cd "$project" && cases "${reports[@]}" 2>/dev/null)" = "$cases_all" ] ||
    fail "github recipe: the shards ${reports[*]} do not cover the suite once"
done < "$work/github-groups"
fresh
(cd "$project" && bash -e "$work/gitlab.sh") > "$work/gitlab.log" 2>&1 || fail "gitlab recipe: $(cat "$work/gitlab.log")"
[ "$(cases "$project"/gitlab-*.xml 2>/dev/null)" = "$cases_all" ] ||
  fail "gitlab recipe: the parallel jobs do not cover the suite once"

[ "$failures" -eq 0 ]
