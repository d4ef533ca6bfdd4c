#!/usr/bin/env python3
"""scripts/match's reading of the clients' [session] roads and its agreement checks, on made-up
client output."""
import importlib.machinery
import importlib.util
import sys
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "match"
loader = importlib.machinery.SourceFileLoader("match_script", str(SCRIPT))
spec = importlib.util.spec_from_loader("match_script", loader)
match = importlib.util.module_from_spec(spec)
sys.modules["match_script"] = match  # dataclasses look their module up
loader.exec_module(match)

ROSTER = "roster: 7:1:ann 9:2:bob 1500000000:3::robot 1500000001:4:小白:robot"
DEATHS = ["death: 1500000000  killed by the poison circle",
          "death: 9 bob killed by 7 ann",
          "death: 1500000001 小白 killed by nothing"]


def output(name, rank, kills, roster=ROSTER, deaths=DEATHS, ended="match ended: winner team 1 (ann)",
           room="M1-1", extra=(), teams=4):
    lines = [f"logged in as {name}", "matching: Matching", f"room service: InRoom (room {room})",
             "match: Counting", "match: Loading", roster, "match: Running", *deaths, ended,
             f"result: rank {rank} of {teams}, kills {kills}", "back at the main menu", *extra]
    # Log lines and other text around the session lines are ignored.
    return "\n".join(["[client] I something", *("[session] " + l for l in lines), "stopped"]) + "\n"


def agreeing():
    return [match.parse_road(output("ann", 1, 1)), match.parse_road(output("bob", 3, 0))]


class ParseRoad(unittest.TestCase):
    def test_every_step_of_the_road(self):
        road = match.parse_road(output("ann", 1, 1))
        self.assertEqual(road.username, "ann")
        self.assertEqual(road.room, "M1-1")
        self.assertEqual([(e.id, e.team, e.name, e.robot) for e in road.roster],
                         [(7, 1, "ann", False), (9, 2, "bob", False), (1500000000, 3, "", True),
                          (1500000001, 4, "小白", True)])
        self.assertEqual([(d.victim, d.victim_name, d.killer) for d in road.deaths],
                         [(1500000000, "", "the poison circle"), (9, "bob", "7 ann"),
                          (1500000001, "小白", "nothing")])
        self.assertEqual((road.ended, road.winner_team, road.winner_names), (True, 1, "ann"))
        self.assertEqual((road.rank, road.teams, road.kills), (1, 4, 1))
        self.assertTrue(road.back_at_menu)
        self.assertEqual(road.errors, [])

    def test_no_winner_and_errors(self):
        road = match.parse_road(output("ann", 2, 0, ended="match ended: no winner",
                                       extra=["error: lost the room server connection at x (Timeout)"]))
        self.assertTrue(road.ended)
        self.assertIsNone(road.winner_team)
        self.assertEqual(road.errors, ["error: lost the room server connection at x (Timeout)"])

    def test_an_unreadable_roster_is_an_error(self):
        road = match.parse_road(output("ann", 1, 1, roster="roster: 7:ann"))
        self.assertIsNone(road.roster)
        self.assertEqual(len(road.errors), 1)


class CheckClients(unittest.TestCase):
    def problems(self, roads, codes=None, size=4):
        return match.check_clients(roads, codes or [0] * len(roads), size)

    def test_agreeing_clients_pass(self):
        self.assertEqual(self.problems(agreeing()), [])
        self.assertIn("winner: team 1 (ann)", match.outcome_text(agreeing()))

    def test_disagreements(self):
        cases = [  # (what the second client printed instead, a word of the expected problem)
            (dict(roster="roster: 7:1:ann 9:2:bob 1500000000:3::robot 1500000002:4::robot"), "roster"),
            (dict(ended="match ended: winner team 2 (bob)", rank=1), "winner"),
            (dict(ended="match ended: no winner"), "winner"),
            (dict(deaths=DEATHS[:2]), "never saw the death: 1500000001"),
            (dict(deaths=DEATHS + ["death: 7 ann killed by 9 bob"]), "saw a death that client 1 did not"),
            (dict(deaths=[DEATHS[0], "death: 9 bob killed by the poison circle", DEATHS[2]]), "never saw the death: 9"),
            (dict(room="M1-2"), "room"),
        ]
        for change, word in cases:
            with self.subTest(change=change):
                args = dict(name="bob", rank=3, kills=0) | change
                roads = [match.parse_road(output("ann", 1, 1)), match.parse_road(output(**args))]
                problems = self.problems(roads)
                self.assertTrue(problems)
                self.assertTrue(any(word in p for p in problems), problems)

    def test_deaths_in_another_order_agree(self):
        roads = [match.parse_road(output("ann", 1, 1)),
                 match.parse_road(output("bob", 3, 0, deaths=list(reversed(DEATHS))))]
        self.assertEqual(self.problems(roads), [])

    def test_failed_or_incomplete_clients(self):
        roads = agreeing()
        self.assertIn("client 2 (bob) exited with 1", self.problems(roads, [0, 1])[0])
        self.assertIn("did not end in time", self.problems(roads, [0, None])[0])
        cut = match.parse_road("\n".join(output("bob", 3, 0).splitlines()[:5]))
        problems = self.problems([roads[0], cut])
        self.assertEqual(len(problems), 1)
        self.assertIn("never printed: roster, match ended, result, back at the main menu", problems[0])
        erring = match.parse_road(output("bob", 3, 0, extra=["error: the match ended: x"]))
        self.assertEqual(self.problems([roads[0], erring]), ["client 2 (bob): error: the match ended: x"])

    def test_the_roster_holds_the_clients_and_fills_the_room(self):
        self.assertIn("the roster has 4 entries, the room holds 8", self.problems(agreeing(), size=8))
        strangers = [match.parse_road(output("ann", 1, 1)), match.parse_road(output("cid", 3, 0))]
        self.assertTrue(any("are not the clients" in p for p in self.problems(strangers)))
        three = [match.parse_road(output("ann", 1, 1, teams=3)), match.parse_road(output("bob", 3, 0, teams=3))]
        self.assertIn("the result counts 3 teams, the roster has 4", self.problems(three))
        stranger_team = "match ended: winner team 5 (ann)"
        lost = [match.parse_road(output("ann", 2, 1, ended=stranger_team)),
                match.parse_road(output("bob", 3, 0, ended=stranger_team))]
        self.assertIn("the winner team 5 is not in the roster", self.problems(lost))
        wrong_rank = [match.parse_road(output("ann", 2, 1)), match.parse_road(output("bob", 3, 0))]
        self.assertTrue(any("ranks 2, the winner is team 1" in p for p in self.problems(wrong_rank)))


if __name__ == "__main__":
    unittest.main()
