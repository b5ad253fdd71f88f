import json
import math
import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import helpers  # noqa: E402
from double import ModelFiles  # noqa: E402

from quiro import llm, log, scoring  # noqa: E402
from quiro.config import EngineError  # noqa: E402
from quiro.games import base, get  # noqa: E402


def Game(key, name="League of Legends", highlights="a great outplay"):
    """The registered plugin of `key` with a short checklist and the given words."""
    plugin = type(get(key))
    return type("Game", (plugin,), {
        "name": name, "highlights": highlights, "gameplay_question": "Is this live gameplay?",
        "checklist": [("fight", "Is there a fight?", 2.0), ("kill", "Does one die?", 2.5),
                      ("dramatic", "Is it dramatic?", 1.0), ("idle", "Only farming?", -2.0)]})()


LOL = Game("lol")


def token(text, *alternatives):
    return {"token": text, "logprob": 0.0,
            "top_logprobs": [{"token": t, "logprob": math.log(p)} for t, p in alternatives]}


class AnswerProbsTest(unittest.TestCase):
    def test_pooled_spellings(self):
        cases = [
            # (tokens, answers, probabilities)
            ([token("Yes", ("Yes", 0.6), ("yes", 0.2), ("no", 0.2))], ("yes", "no"), [0.8]),
            ([token(" no ", (" No", 0.3), ("no", 0.3), (" yes", 0.1), ("maybe", 0.3))],
             ("yes", "no"), [0.1 / 0.7]),
            ([token('{"'), token("yes", ("yes", 0.9), ("no", 0.1)), token('","'),
              token("no", ("no", 0.75), ("yes", 0.25))], ("yes", "no"), [0.9, 0.25]),
            ([token("yes", ("maybe", 0.9))], ("yes", "no"), []),  # no mass: skipped
            ([token("A", ("A", 0.5), (" B", 0.3), ("b", 0.2))], ("a", "b"), [0.5]),
            ([token("yes")], ("yes", "no"), []),
            ([], ("yes", "no"), []),
        ]
        for tokens, answers, probs in cases:
            with self.subTest(tokens=tokens):
                got = llm.answer_probs(llm.Reply({}, tokens), answers)
                self.assertEqual(len(got), len(probs))
                for a, b in zip(got, probs):
                    self.assertAlmostEqual(a, b)


class Judge(unittest.TestCase):
    """A judge whose runtime is the model-server double, started afresh when a test
    changes the double's rules."""

    @classmethod
    def setUpClass(cls):
        log.setup()
        cls.tmp = Path(tempfile.mkdtemp(prefix="quiro-judge-"))
        cls.files = ModelFiles(cls.tmp / "release").__enter__()
        cls.requests = cls.tmp / "requests.jsonl"
        cls.env = mock.patch.dict(os.environ, {
            "QUIRO_AI_ASSETS": str(cls.files.assets_json),
            "QUIRO_AI_CACHE": str(cls.tmp / "cache"),
            "MODELSIM_RULES": json.dumps({"log": str(cls.requests)})})
        cls.env.start()
        pictures = cls.tmp / "pictures"
        pictures.mkdir()
        cls.red = [helpers.solid(pictures / f"red{i}.jpg", "red") for i in range(4)]
        cls.blue = [helpers.solid(pictures / f"blue{i}.jpg", "blue") for i in range(4)]
        cls.green = [helpers.solid(pictures / "green.png", "green")]
        cls.black = [helpers.solid(pictures / "black.jpg", "black")]
        cls.judge = llm.LlamaCpp()

    @classmethod
    def tearDownClass(cls):
        cls.judge.unload()
        cls.env.stop()
        cls.files.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def with_rules(self, **rules):
        """A separate judge whose server follows `rules`."""
        rules["log"] = str(self.requests)
        patch = mock.patch.dict(os.environ, {"MODELSIM_RULES": json.dumps(rules)})
        patch.start()
        judge = llm.LlamaCpp()
        self.addCleanup(patch.stop)
        self.addCleanup(judge.unload)
        return judge

    def last_request(self):
        return json.loads(self.requests.read_text(encoding="utf-8").splitlines()[-1])


class QuestionsTest(Judge):
    def test_checklist_reads_the_pictures(self):
        red = self.judge.checklist(LOL, self.red)
        blue = self.judge.checklist(LOL, self.blue)
        black = self.judge.checklist(LOL, self.black)
        self.assertEqual(list(red), ["gameplay", "fight", "kill", "dramatic", "idle"])
        self.assertEqual(red, {"gameplay": 0.97, "fight": 0.98, "kill": 0.98,
                               "dramatic": 0.02, "idle": 0.02})
        self.assertEqual(blue["fight"], 0.02)
        self.assertEqual(black["gameplay"], 0.03)
        scores = [scoring.checklist_score(p, LOL.checklist) for p in (red, blue, black)]
        self.assertGreater(scores[0], 5)
        self.assertLess(scores[1], 2)
        self.assertLess(scores[2], 1.3)

        request = self.last_request()
        body = request["body"]
        self.assertEqual(body["model"], "qwen3.5:4b")
        self.assertEqual((body["temperature"], body["max_tokens"]), (0, 256))
        self.assertEqual((body["logprobs"], body["top_logprobs"]), (True, 5))
        schema = body["response_format"]["json_schema"]
        self.assertEqual(body["response_format"]["type"], "json_schema")
        self.assertEqual(schema["name"], "answer")
        self.assertEqual(schema["schema"]["required"],
                         ["gameplay", "fight", "kill", "dramatic", "idle"])
        self.assertEqual(schema["schema"]["properties"]["idle"],
                         {"type": "string", "enum": ["yes", "no"]})
        self.assertEqual(request["text"], [
            "You are a League of Legends highlight editor. These 1 frames are in time order and "
            "cover 20 seconds of a player's gameplay.\nAnswer each question with \"yes\" or "
            "\"no\", only from what you actually see in the frames:\n"
            "- \"gameplay\": Is this live gameplay?\n- \"fight\": Is there a fight?\n"
            "- \"kill\": Does one die?\n- \"dramatic\": Is it dramatic?\n"
            "- \"idle\": Only farming?\nReply JSON only."])
        self.assertEqual([i["type"] for i in request["images"]], ["image/jpeg"])

    def test_candidate_questions(self):
        lol_funny = ("Is there a clearly visible funny surprise, readable mistake or unexpected "
                     "reversal with a payoff? Do not count ordinary combat, death or movement by "
                     "itself.")
        cases = [
            (LOL, 12.46, "12.5", base.PLAY_QUESTION,
             lol_funny + " Answer no if the scene only shows a routine Dragon or other "
                         "objective takedown."),
            (Game("eternal_return", "Eternal Return", "a knock-down"), 20, "20.0",
             "Is there a clearly visible and shareable play by the recorded player? Look for "
             "a knock-down.", lol_funny),
            (Game("valorant", "VALORANT", "a clutch"), 9.99, "10.0",
             base.PLAY_QUESTION + " Game-specific examples: a clutch.", lol_funny),
        ]
        for game, seconds, dur, play, funny in cases:
            with self.subTest(game=game.key):
                probs = self.judge.judge_candidate(game, self.red[:2] + self.green, seconds)
                self.assertEqual(list(probs), ["gameplay", "play", "funny"])
                request = self.last_request()
                self.assertEqual(request["text"], [
                    f"You are a {game.name} highlight editor. These 3 frames are in time order "
                    f"and cover {dur} seconds of a player's gameplay.\nAnswer each question "
                    "with \"yes\" or \"no\", only from what you actually see in the frames:\n"
                    "- \"gameplay\": Is this live gameplay? Answer no for spectator footage or "
                    "a visible menu/loading sequence.\n"
                    f"- \"play\": {play}\n- \"funny\": {funny}\nReply JSON only."])
                self.assertEqual([i["type"] for i in request["images"]],
                                 ["image/jpeg", "image/jpeg", "image/png"])
        self.assertGreater(probs["funny"], 0.15)  # the green picture
        self.assertGreater(probs["play"], probs["funny"])

    def test_comparison(self):
        self.assertGreater(self.judge.p_first_better(LOL, self.red[0], self.blue[0]), 0.9)
        self.assertLess(self.judge.p_first_better(LOL, self.blue[0], self.red[0]), 0.1)
        request = self.last_request()
        self.assertEqual(request["text"], [
            "You are a League of Legends highlight editor. Image 1 is clip A and image 2 is "
            "clip B; each is a 2x2 grid of 4 frames in reading order from a 20-second clip. "
            "Which clip makes the better shareable QUIRO short (a great outplay)? Reply JSON "
            "{\"better\": \"A\" or \"B\"}."])
        self.assertEqual(request["body"]["response_format"]["json_schema"]["schema"],
                         {"type": "object", "required": ["better"],
                          "properties": {"better": {"type": "string", "enum": ["A", "B"]}}})

    def test_ask(self):
        schema = {"type": "object", "required": ["rows"],
                  "properties": {"rows": {"type": "array"}}}
        self.assertEqual(self.judge.ask("Read the HUD.", self.blue[:1], schema), {"rows": []})
        self.assertNotIn("logprobs", self.last_request()["body"])


class AnswerShapesTest(Judge):
    def test_keys_in_the_models_order(self):
        judge = self.with_rules(reverse_keys=True, keys={"kill": 0.3})
        probs = judge.checklist(LOL, self.red)
        self.assertEqual(list(probs), ["idle", "dramatic", "kill", "fight", "gameplay"])
        self.assertEqual((probs["kill"], probs["fight"]), (0.3, 0.98))

    def test_hard_answers_when_probabilities_do_not_line_up(self):
        keys = ["gameplay", "fight", "third"]
        cases = [
            ({"omit": ["third"], "keys": {"gameplay": 0.9, "fight": 0.1}},
             {"gameplay": 1.0, "fight": 0.0, "third": 0.0}),
            ({"no_logprobs": True, "keys": {"gameplay": 0.7, "fight": 0.6, "third": 0.2}},
             {"gameplay": 1.0, "fight": 1.0, "third": 0.0}),
            ({"raw": "I think yes"}, {"gameplay": 0.0, "fight": 0.0, "third": 0.0}),
        ]
        for rules, probs in cases:
            with self.subTest(rules=rules):
                judge = self.with_rules(**rules)
                self.assertEqual(judge.yes_no("Q", self.red, keys), probs)

    def test_comparison_without_probabilities(self):
        judge = self.with_rules(no_logprobs=True)
        self.assertEqual(judge.p_first_better(LOL, self.red[0], self.blue[0]), 1.0)
        self.assertEqual(judge.p_first_better(LOL, self.blue[0], self.red[0]), 0.0)

    def test_raw_answer(self):
        judge = self.with_rules(raw="x" * 300)
        self.assertEqual(judge.ask("Q", [], {"type": "object"}), {"_raw": "x" * 200})

    def test_failures(self):
        cases = [
            ({"status": 500, "status_message": "m" * 1000},
             lambda text: text.startswith("Local AI request failed (500): {\"error\"") and
             len(text) == len("Local AI request failed (500): ") + 400),
            ({"no_choices": True}, lambda text: text == "Local AI returned no answer"),
            ({"drop": True}, lambda text: text.startswith("Local AI request failed: ")),
        ]
        for rules, check in cases:
            with self.subTest(rules=rules):
                judge = self.with_rules(**rules)
                with self.assertRaises(EngineError) as e:
                    judge.checklist(LOL, self.red[:1])
                self.assertTrue(check(str(e.exception)), str(e.exception))

    def test_other_model_fails_at_first_chat(self):
        judge = llm.LlamaCpp("qwen3:8b", 4096)
        with self.assertRaises(EngineError) as e:
            judge.checklist(LOL, self.red)
        self.assertEqual(str(e.exception), "The local AI runtime supports qwen3.5:4b")
        self.assertIsNone(judge.runtime)

    def test_scope_stops_the_runtime(self):
        with llm.LlamaCpp() as judge:
            judge.ask("Q", [], {"type": "object"})
            process = judge.runtime.process
        self.assertIsNone(judge.runtime)
        self.assertIsNotNone(process.poll())


if __name__ == "__main__":
    unittest.main()
