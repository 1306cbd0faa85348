#!/usr/bin/python3
"""Random kills of a warm chain, side-by-side starts and an ensemble on one state.

    tests/stress/state_kill_campaign.py [build folder] [kills]

The chain is that of tests/e2e/state_commit_test.cpp (a warm run that makes the new
state of a folder, the warm start compared after it), written by its disabled test
StateCommit.DISABLED_WriteTheChainForTheKillCampaign. Each kill ends the warm run with
SIGKILL at a random moment (most of them in the last part of the run, where the state
is committed; some while the next warm start settles the folder), then the warm start
runs and its files are compared with the two references: the warm start from the whole
old state and from the whole new one. Anything else is a mix, and the campaign fails.
Not a CI test: it takes a few minutes.
"""
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
kills = int(sys.argv[2]) if len(sys.argv) > 2 else 320
quilmrun = os.path.abspath(os.path.join(build, "quilmrun"))
root = tempfile.mkdtemp(prefix="quilm_campaign_")
chain = os.path.join(root, "chain")
env = dict(os.environ, QUILM_STATE_CAMPAIGN=chain, OMP_NUM_THREADS="1")
subprocess.run([os.path.join(build, "tests", "test_e2e"), "--gtest_also_run_disabled_tests",
                "--gtest_filter=StateCommit.DISABLED_WriteTheChainForTheKillCampaign"],
               env=env, check=True, stdout=subprocess.DEVNULL)
compared = open(os.path.join(chain, "compared.txt")).read().split()
run_env = dict(os.environ, OMP_NUM_THREADS="1")


def fresh(name):
    d = os.path.join(root, name)
    shutil.copytree(chain, d)
    return d


def start(d, control, diag="Quilm_Diag.xml"):
    return subprocess.Popen([quilmrun, "-diagfile:" + diag, control], cwd=d, env=run_env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run(d, control, diag="Quilm_Diag.xml"):
    return start(d, control, diag).wait()


def snapshot(d):
    out = []
    for f in compared:
        p = os.path.join(d, f)
        out.append(open(p, "rb").read() if os.path.exists(p) else b"<missing>")
    return out


def leftovers(d, copies_of="warm.ctl"):
    # The copy a killed run left of its control file goes with the next run of that file.
    return [n for n in os.listdir(d) if n.endswith(".partial") or n == ".quilmrun_state_commit"
            or n == ".quilmrun.lock" or n.startswith(copies_of + "_")]


# The references, and how long the warm run lasts.
old = fresh("old")
assert run(old, "warm.ctl") == 0
ref_old = snapshot(old)
new = fresh("new")
t0 = time.monotonic()
assert run(new, "new.ctl") == 0
duration = time.monotonic() - t0
assert run(new, "warm.ctl") == 0
ref_new = snapshot(new)
assert ref_old != ref_new
print(f"warm run: {duration * 1000:.1f} ms")

results = {"old": 0, "new": 0, "mix": 0, "refused": 0, "not killed": 0, "left behind": 0, "killed": 0}
windows = {"set-up and steps": 0, "end window": 0, "commit window": 0, "next start killed too": 0}
lock = threading.Lock()
mixes = []


def one_kill(k):
    rng = random.Random(k)
    d = fresh(f"k{k}")
    kind = rng.random()
    p = start(d, "new.ctl")
    if kind < 0.15:
        window = "set-up and steps"
        time.sleep(rng.uniform(0, duration))
    elif kind < 0.45:
        window = "end window"
        time.sleep(rng.uniform(0.7 * duration, duration))
    else:
        # Within the milliseconds after the first state file is staged, or after the
        # record is in place: the commit and its renames.
        window = "commit window"
        after_record = rng.random() < 0.5
        deadline = time.monotonic() + 5
        while p.poll() is None and time.monotonic() < deadline:
            names = os.listdir(d)
            if (".quilmrun_state_commit" in names if after_record else any(n.endswith(".partial") for n in names)):
                break
        time.sleep(rng.uniform(0, 0.0005 if after_record else 0.002))
    p.send_signal(signal.SIGKILL)
    killed = p.wait() == -signal.SIGKILL
    second = kind >= 0.85
    if second:  # the next warm start is killed as well, while it settles the folder
        q = start(d, "warm.ctl")
        time.sleep(rng.uniform(0, 0.3 * duration))
        q.send_signal(signal.SIGKILL)
        q.wait()
        window = "next start killed too"
    code = run(d, "warm.ctl")
    got = snapshot(d)
    with lock:
        if not killed:
            results["not killed"] += 1
        else:
            windows[window] += 1
            results["killed"] += 1
        if not killed and code == 0 and got == ref_new:
            pass  # the run ended before the kill: nothing to count but that
        elif code != 0:
            results["refused"] += 1
        elif got == ref_old:
            results["old"] += 1
        elif got == ref_new:
            results["new"] += 1
        else:
            results["mix"] += 1
            mixes.append(d)
        if leftovers(d):
            results["left behind"] += 1
            print("  left behind in", d, leftovers(d))
    if got in (ref_old, ref_new) and code == 0 and not leftovers(d):
        shutil.rmtree(d)


def in_parallel(jobs, work, width=4):
    pending = list(jobs)
    while pending:
        batch, pending = pending[:width], pending[width:]
        ts = [threading.Thread(target=work, args=(j,)) for j in batch]
        for t in ts:
            t.start()
        for t in ts:
            t.join()


in_parallel(range(kills), one_kill)
print(f"{results['killed']} SIGKILLs of the warm run in {kills} tries ({windows}):")
print("  the warm start after them gives the old state's result: %(old)d, the new state's: %(new)d, "
      "a mix: %(mix)d, refused: %(refused)d; tries whose run ended before the kill: %(not killed)d; "
      "folders with leftovers after the warm start: %(left behind)d" % results)
for m in mixes:
    print("  mix in", m)

# Double and triple starts of one control file into one folder.
for n, count in ((2, 20), (3, 15)):
    codes = {}
    final_ok = 0
    for k in range(count):
        d = fresh(f"s{n}_{k}")
        ps = [start(d, "warm.ctl", f"diag{j}.xml") for j in range(n)]
        for p in ps:
            c = p.wait()
            codes[c] = codes.get(c, 0) + 1
        if run(d, "warm.ctl") == 0 and not leftovers(d):
            final_ok += 1
        shutil.rmtree(d)
    print(f"{count} starts of {n} runs side by side: exit codes {dict(sorted(codes.items()))}; "
          f"a warm start after them ran cleanly in {final_ok} of {count}")

# An ensemble: four runs from one warm state into four output folders, ten times.
e = fresh("ensemble")
os.mkdir(os.path.join(e, "a"))
for f in ["storage.txt", ".quilmrun_state_end"] + [g + ".asc" for g in ("sd", "suz", "sif", "sbia", "nfkia", "ssp")]:
    shutil.move(os.path.join(e, f), os.path.join(e, "a", f))
warm = open(os.path.join(chain, "warm.ctl")).read()
for f in ("zones.asc", "dem.asc", "soil.asc", "root.asc", "topo.asc", "ft.asc", "k.asc", "sb.asc", "stations.txt"):
    warm = warm.replace("\n" + f, "\n" + os.path.join(e, f))
warm = warm.replace("WriteAsciiGrids = 1\n",
                    "WriteAsciiGrids = 1\nInitialStateDirectory = a/\nDefaultOutputDirectory = OUT/\n")
equal = 0
codes = {}
differing = []
reference = None
for r in range(11):
    ps = []
    for k in range(4 if r else 1):
        out = f"b{r}_{k}"
        os.mkdir(os.path.join(e, out))
        open(os.path.join(e, f"{out}.ctl"), "w").write(warm.replace("OUT/", out + "/"))
        ps.append((out, subprocess.Popen([quilmrun, f"-diagfile:{out}.xml", f"{out}.ctl"], cwd=e, env=run_env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)))
    for out, p in ps:
        c = p.wait()
        files = sorted(os.listdir(os.path.join(e, out)))
        # The statistics headers name the run's control file: the one difference allowed.
        got = [(f, open(os.path.join(e, out, f), "rb").read().replace(out.encode(), b"OUT")) for f in files]
        if r == 0:
            assert c == 0
            reference = got
            continue
        codes[c] = codes.get(c, 0) + 1
        equal += got == reference
        if got != reference and not differing:
            differing.extend(f"{a[0]}" for a, b in zip(got, reference) if a != b)
print(f"ensemble: 10 times 4 runs from one warm state side by side: exit codes {codes}; "
      f"outputs equal to the run alone: {equal} of 40" + (f" (first difference in {differing})" if differing else ""))
ok = results["mix"] == 0 and results["refused"] == 0 and results["left behind"] == 0
if ok:
    shutil.rmtree(root)
sys.exit(0 if ok else 1)
