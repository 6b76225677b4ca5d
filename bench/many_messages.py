#!/usr/bin/env python3
"""A filter workload of many messages for a user with many rules.

  many_messages.py GEN DIR MESSAGES [--rules R] [--seed S]

GEN is the shared workload generator (gen.py). DIR receives what
"gen.py filter DIR --messages MESSAGES --rules R --seed S" writes, except
expected.txt: the same rules (they depend on R and S only) and an exchange
file of MESSAGES fresh messages drawn by the generator's own functions.

The generator itself redraws a message until the outcome no longer depends
on how a matcher reads bytes above 127. With thousands of rules, some rules
only ever yield texts that fail that test, and the redrawing never ends.
Here a message that has been redrawn 200 times for one target is drawn
anew for another, so that every size can be made. Both the program and the
peer script filter the same file, so the comparison of their outputs holds.
"""
import argparse
import contextlib
import importlib.util
import os
import random
import sys

REDRAWS_PER_TARGET = 200


def load_generator(path):
    source = importlib.util.spec_from_file_location("gen", path)
    gen = importlib.util.module_from_spec(source)
    source.loader.exec_module(gen)
    return gen


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("gen")
    p.add_argument("dir")
    p.add_argument("messages", type=int)
    p.add_argument("--rules", type=int, default=5000)
    p.add_argument("--seed", default="1")
    args = p.parse_args(argv)
    args.box, args.user, args.match = "QX", "Hans Wurst", 0.2
    gen = load_generator(args.gen)

    # The rule files, exactly as the generator writes them for this seed.
    with contextlib.redirect_stdout(sys.stderr):
        gen.main(["filter", args.dir, "--messages", "0", "--rules", str(args.rules),
                  "--seed", args.seed])
    os.remove(os.path.join(args.dir, "expected.txt"))

    rng = random.Random("%s-rules-%d" % (args.seed, args.rules))
    rules = gen.user_rules(rng, args.user, args.box, args.rules)
    final = {r.key: r for r in rules}
    for r in rules[:2]:
        again = gen.retyped(r)
        final[again.key] = again
    table = gen.RuleTable(list(final.values()), args.user, args.box)
    personal_rules = [r for r in table.rules if r.kind.upper() in ("PA", "PW")]

    rng = random.Random("%s-messages-%d-many" % (args.seed, args.rules))
    pool = gen.TextPool(rng)
    with open(os.path.join(args.dir, "exchange.txt"), "wb") as out:
        out.write(gen.crlf(["#CMD", ":U" + args.user]))
        for n in range(1, args.messages + 1):
            tries = 0
            while True:
                if tries % REDRAWS_PER_TARGET == 0:
                    planted = rng.random() < args.match
                    target = rng.choice(table.rules) if planted else None
                    personal = (target.kind.upper() in ("PA", "PW") if planted
                                else rng.random() < 0.3)
                tries += 1
                group, sender, subj, extra = gen.draw_message(rng, personal, target,
                                                              personal_rules, args.box)
                if not (gen.reading_independent(table.rules, "sender",
                                                gen.blank_free(sender or "")) and
                        gen.reading_independent(table.rules, "subject",
                                                gen.blank_free(subj or ""))):
                    continue
                result = table.outcome(personal, group, sender, subj)
                if (result in ("cut", "drop")) == planted:
                    break
            out.write(gen.crlf(gen.message_lines(rng, n, personal, group, sender, subj, extra,
                                                 args, pool)))
        out.write(b"#\r\n")


if __name__ == "__main__":
    main(sys.argv[1:])
