#!/usr/bin/env python3
"""Checks one round of scripts/cluster.sh: the rule table after copies ran
side by side through two mounts of one volume, one of them killed, against
every line the copies acknowledged on their consoles.

    cluster_check.py ROUND_DIR

ROUND_DIR holds:
  copies              one line per copy: NAME KIND MOUNT STATE RC, STATE
                      "killed" when the round killed it, "ran" otherwise
  NAME.log            the copy's console
  NAME.final, NAME.all
                      for a "-s" copy: the "-l" of its upload run alone on a
                      local disk, and of the same upload without its deletes
                      (every rule a command of it asks for, as stored)
  NAME.out, filtered.expected
                      for a "-f" copy: the file it filtered, and that file
                      filtered alone on a local disk
  preload.list        the "-l" of the rules stored before the copies started
  list1.log, list2.log
                      "-l" through each mount after the round
  list-after.log      "-l" after a "-r" that followed

Rules, one per console line, are compared as the key the program stores:
user, group, sender and subject. "Speichere: " is printed once a rule is
stored, "Lösche: " before it is removed, so a killed copy may have stored
rules it did not get to acknowledge, and removed ones whose "Lösche: " line
did not get out; neither counts as a fault. Exit code 0 when all holds.
"""
import os
import sys

STORE = 'Speichere: '
DELETE = 'Lösche: '.encode('cp437').decode('latin-1')
# The widths of the key's fields: user, group, sender, subject.
WIDTHS = (30, 30, 50, 30)


def lines_of(path):
    with open(path, 'rb') as f:
        text = f.read().decode('latin-1')
    out = []
    for line in text.split('\r\n')[:-1]:
        # A progress count ends with a bare CR; the next line overwrites it.
        out.append(line[line.rfind('\r') + 1:])
    return out


def rule_lines(path):
    return [line for line in lines_of(path) if '|' in line]


def key_of_listing(line):
    fields = line.split('|')
    return (fields[0].strip(), fields[2].strip(), fields[3].strip(), fields[4].strip())


def key_of_console(text):
    key, at = [], 0
    for width in WIDTHS:
        key.append(text[at:at + width].strip())
        at += width
    return tuple(key)


def said_on_console(path):
    """Keys last said stored, and every key said stored."""
    stored, asked = set(), set()
    for line in lines_of(path):
        if line.startswith(STORE):
            key = key_of_console(line[len(STORE):])
            stored.add(key)
            asked.add(key)
        elif line.startswith(DELETE):
            stored.discard(key_of_console(line[len(DELETE):]))
    return stored, asked


def main():
    work = sys.argv[1]
    path = lambda name: os.path.join(work, name)  # noqa: E731
    faults = []
    copies = []
    with open(path('copies')) as f:
        for line in f:
            name, kind, mount, state, rc = line.split()
            copies.append((name, kind, mount, state, rc))

    after1 = rule_lines(path('list1.log'))
    after2 = rule_lines(path('list2.log'))
    if after1 != after2:
        faults.append('the two mounts list different tables: %d and %d rules'
                      % (len(after1), len(after2)))
    reorganised = rule_lines(path('list-after.log'))
    if reorganised != after1:
        faults.append('"-r" changed the listing: %d rules before, %d after'
                      % (len(after1), len(reorganised)))
    by_user = {}
    for line in after1:
        by_user.setdefault(key_of_listing(line)[0], set()).add(line)

    preload = rule_lines(path('preload.list'))
    preload_user = key_of_listing(preload[0])[0]
    if sorted(by_user.pop(preload_user, set())) != sorted(preload):
        faults.append('the rules stored before the round changed')

    every_asked = set(preload)
    killed = None
    for name, kind, mount, state, rc in copies:
        if state == 'killed':
            killed = '%s (%s through %s)' % (name, kind, mount)
            if kind == 's':
                stored, asked = said_on_console(path(name + '.log'))
                killed += ' after %d rules acknowledged' % len(asked)
        elif rc != '0':
            faults.append('%s (%s through %s) ended with %s' % (name, kind, mount, rc))
        if kind != 's':
            continue
        final = set(rule_lines(path(name + '.final')))
        every = set(rule_lines(path(name + '.all')))
        every_asked |= every
        user = key_of_listing(next(iter(every)))[0]
        table = by_user.pop(user, set())
        stored, asked = said_on_console(path(name + '.log'))
        every_keys = {key_of_listing(line) for line in every}
        for key in sorted(asked - every_keys)[:3]:
            faults.append('%s acknowledged a rule no command asks for: %s' % (name, '|'.join(key)))
        if state != 'killed':
            if table != final:
                faults.append('%s: %d rules of its user in the table, %d when run alone '
                              '(%d missing, %d more)' % (name, len(table), len(final),
                                                         len(final - table), len(table - final)))
            continue
        # A killed copy: nothing it acknowledged is lost (but for what its
        # upload deletes: the delete may have run unseen), nothing invented.
        deleted = every_keys - {key_of_listing(line) for line in final}
        keys = {key_of_listing(line) for line in table}
        lost = sorted(stored - keys - deleted)
        for key in lost[:3]:
            faults.append('%s: lost an acknowledged rule: %s' % (name, '|'.join(key)))
        for line in sorted(table - every)[:3]:
            faults.append('%s: a rule in the table that no command asked for: %s' % (name, line))
    for user in sorted(by_user):
        faults.append('rules of a user no copy stored: %s (%d)' % (user, len(by_user[user])))

    # The readers that ran to their end: "-q" saw the rules stored before
    # the round, "-l" saw those and nothing that no command asked for, and
    # "-f" filtered as it does alone.
    for name, kind, mount, state, rc in copies:
        if state == 'killed' or rc != '0':
            continue
        if kind == 'q' and rule_lines(path(name + '.log')) != preload:
            faults.append('%s ("-q" through %s) did not list the rules stored before' % (name, mount))
        if kind == 'l':
            listed = rule_lines(path(name + '.log'))
            if not set(preload) <= set(listed):
                faults.append('%s ("-l" through %s) missed rules stored before' % (name, mount))
            invented = [line for line in listed if line not in every_asked]
            if invented:
                faults.append('%s ("-l" through %s) listed %d rules no command asked for, as %s'
                              % (name, mount, len(invented), invented[0]))
        if kind == 'f':
            with open(path(name + '.out'), 'rb') as f, open(path('filtered.expected'), 'rb') as g:
                if f.read() != g.read():
                    faults.append('%s ("-f" through %s) filtered otherwise than alone' % (name, mount))

    print('  killed: %s; rules after the round: %d' % (killed or 'none', len(after1)))
    for fault in faults[:20]:
        print('  FAULT:', fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
