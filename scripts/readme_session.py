#!/usr/bin/env python3
"""Replays the shell session of README.md against a real tarnwickd and
compares every command's output with what the README shows.

The session is every indented block whose first line starts with "$ ": each
"$ " line is a command, the lines below it (up to the next command) its
output.  The daemon runs as the run command starts it (--state-dir state
--vdrive V) in a scratch directory where `build` is the build tree, and the
commands run there one after another in one bash on a terminal 80 columns
wide, so that ls lays out its columns as it does for a user.

    readme_session.py --build BUILD_DIR --readme README.md
"""
import argparse
import os
import pty
import select
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import time
import fcntl
import termios


def session(readme_lines):
    """[(command, [expected output lines])] in README order."""
    steps = []
    in_session = False
    for i, line in enumerate(readme_lines):
        indented = line.startswith('    ')
        text = line[4:] if indented else ''
        if not indented and line.strip():
            in_session = False
            continue
        if not line.strip():
            # A blank line stays inside a block that goes on after it.
            following = next((l for l in readme_lines[i + 1:] if l.strip()), '')
            if in_session and following.startswith('    ') and steps:
                steps[-1][1].append('')
            continue
        if text.startswith('$ '):
            in_session = True
            steps.append((text[2:], []))
        elif in_session:
            steps[-1][1].append(text)
        # Other indented blocks (the run and test commands) are no session.
    return steps


def wait_for(stream, text, seconds):
    seen = b''
    limit = time.monotonic() + seconds
    while text.encode() not in seen:
        left = limit - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            return seen.decode(errors='replace'), False
        chunk = os.read(stream.fileno(), 4096)
        if not chunk:
            return seen.decode(errors='replace'), False
        seen += chunk
    return seen.decode(errors='replace'), True


def run_in_terminal(script, cwd, seconds):
    """Runs bash on the script with a pseudo-terminal as its terminal;
    returns everything it printed as the terminal shows it (carriage returns
    dropped, tabs expanded)."""
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execvpe('bash', ['bash', '--noprofile', '--norc', script],
                   dict(os.environ, LC_ALL='C', TERM='dumb', PS1=''))
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack('HHHH', 24, 80, 0, 0))
    out = b''
    limit = time.monotonic() + seconds
    while time.monotonic() < limit:
        if not select.select([master], [], [], 1)[0]:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the child has closed the terminal
            break
        if not chunk:
            break
        out += chunk
    os.waitpid(pid, 0)
    text = out.decode(errors='replace').replace('\r', '')
    return '\n'.join(line.expandtabs(8) for line in text.split('\n'))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--readme', required=True)
    args = parser.parse_args()
    try:
        os.close(os.open('/dev/fuse', os.O_RDWR))
    except OSError:
        print('readme_session: /dev/fuse is not available; skipped')
        sys.exit(77)
    with open(args.readme, encoding='utf-8') as f:
        steps = session(f.read().splitlines())
    if not steps:
        sys.exit('readme_session: no shell session found in ' + args.readme)

    work = tempfile.mkdtemp(prefix='tw_readme_')
    os.symlink(os.path.abspath(args.build), os.path.join(work, 'build'))
    daemon = subprocess.Popen(['build/daemon/tarnwickd', '--state-dir', 'state', '--vdrive', 'V'], cwd=work,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    failures = 0
    try:
        log, started = wait_for(daemon.stdout, 'running until', 30)
        if not started:
            sys.exit('readme_session: tarnwickd did not start:\n' + log)
        script = os.path.join(work, 'session.sh')
        with open(script, 'w', encoding='utf-8') as f:
            for n, (command, _) in enumerate(steps):
                f.write("printf '@@%d@@\\n'\n%s\n" % (n, command))
            f.write("printf '@@end@@\\n'\n")
        out = run_in_terminal(script, work, 120)
        for n, (command, expected) in enumerate(steps):
            begin, end = '@@%d@@\n' % n, '@@%d@@\n' % (n + 1) if n + 1 < len(steps) else '@@end@@\n'
            if begin not in out or end not in out:
                print('readme_session: the session stopped before: $ ' + command)
                print(out)
                failures += 1
                break
            got = out.split(begin, 1)[1].split(end, 1)[0]
            want = ''.join(line + '\n' for line in expected)
            if got != want:
                failures += 1
                print('readme_session: $ %s\n--- the README shows\n%s--- the system printed\n%s' % (command, want, got))
        print('readme_session: %d commands, %d differ' % (len(steps), failures))
    finally:
        daemon.send_signal(signal.SIGTERM)
        try:
            status = daemon.wait(30)
        except subprocess.TimeoutExpired:
            daemon.kill()
            status = daemon.wait()
        for mount in ('V', 'state/TARNWICK'):
            subprocess.run(['umount', '-l', os.path.join(work, mount)], stderr=subprocess.DEVNULL)
        subprocess.run(['rm', '-rf', work])
    if status != 0:
        print('readme_session: tarnwickd exited with %d' % status)
        failures += 1
    if failures:
        # What the daemon said after it started (a stop, a driver message).
        print('readme_session: tarnwickd printed\n' + log + daemon.stdout.read().decode(errors='replace'))
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
