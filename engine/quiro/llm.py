"""The vision judge: yes/no questions about frames, answered under a JSON schema at
temperature 0 and read as probabilities from the answer tokens' log-probabilities."""

import base64
import collections
import http.client
import json
import math
import urllib.error
from pathlib import Path

from .config import DEFAULT_CTX, DEFAULT_MODEL, EngineError
from .local_runtime import LocalRuntime

TOP_LOGPROBS = 5
MAX_TOKENS = 256

# The first choice's message and its tokens' log-probabilities ([] when not asked for).
Reply = collections.namedtuple("Reply", "message logprobs")

def _text(reply):
    content = reply.message.get("content") if isinstance(reply.message, dict) else None
    return content if isinstance(content, str) else ""


def _parse(text):
    try:
        value = json.loads(text)
    except ValueError:
        return None
    return value


def answer_probs(reply, answers):
    """For every answer token (one of `answers`, trimmed and lower-cased): the pooled
    probability of the first answer among its top alternatives, in output order."""
    first, second = answers
    result = []
    for token in reply.logprobs or []:
        if not isinstance(token, dict):
            continue
        text = str(token.get("token", "")).strip().lower()
        if text not in answers:
            continue
        mass = {first: 0.0, second: 0.0}
        for alt in token.get("top_logprobs") or []:
            try:
                alt_text = str(alt.get("token", "")).strip().lower()
                if alt_text in mass:
                    mass[alt_text] += math.exp(float(alt["logprob"]))
            except (AttributeError, KeyError, TypeError, ValueError, OverflowError):
                continue
        if mass[first] or mass[second]:
            result.append(mass[first] / (mass[first] + mass[second]))
    return result


def _image_part(path):
    path = Path(path)
    kind = "image/png" if path.suffix.lower() == ".png" else "image/jpeg"
    data = base64.b64encode(path.read_bytes()).decode("ascii")
    return {"type": "image_url", "image_url": {"url": f"data:{kind};base64,{data}"}}


class LlamaCpp:
    def __init__(self, model=DEFAULT_MODEL, context=DEFAULT_CTX):
        self.model = model
        self.context = context
        self.runtime = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.unload()

    def unload(self):
        if self.runtime is not None:
            self.runtime.close()
            self.runtime = None

    def chat(self, prompt, images, schema, temperature, top_logprobs=None):
        if self.model != DEFAULT_MODEL:
            raise EngineError(f"The local AI runtime supports {DEFAULT_MODEL}")
        if self.runtime is None:
            self.runtime = LocalRuntime(self.context)
        self.runtime.start()
        try:
            parts = [{"type": "text", "text": prompt}] + [_image_part(p) for p in images]
        except OSError as e:
            raise EngineError(f"Local AI request failed: {e}") from None
        body = {"model": self.model, "messages": [{"role": "user", "content": parts}],
                "temperature": temperature, "max_tokens": MAX_TOKENS,
                "response_format": {"type": "json_schema",
                                    "json_schema": {"name": "answer", "schema": schema}}}
        if top_logprobs:
            body["logprobs"] = True
            body["top_logprobs"] = top_logprobs
        try:
            answer = self.runtime.request("/v1/chat/completions", body)
        except urllib.error.HTTPError as e:
            with e:
                detail = e.read(400).decode("utf-8", errors="replace")
            raise EngineError(f"Local AI request failed ({e.code}): {detail}") from None
        except (urllib.error.URLError, OSError, http.client.HTTPException, ValueError) as e:
            reason = e.reason if isinstance(e, urllib.error.URLError) else e
            raise EngineError(f"Local AI request failed: {reason}") from None
        choices = answer.get("choices") if isinstance(answer, dict) else None
        if not choices or not isinstance(choices[0], dict):
            raise EngineError("Local AI returned no answer")
        choice = choices[0]
        logprobs = choice.get("logprobs")
        tokens = logprobs.get("content") if isinstance(logprobs, dict) else None
        return Reply(choice.get("message") or {}, tokens if isinstance(tokens, list) else [])

    def ask(self, prompt, images, schema, temperature=0):
        """The parsed JSON answer, or {"_raw": its first 200 characters}."""
        text = _text(self.chat(prompt, images, schema, temperature))
        value = _parse(text)
        return value if value is not None else {"_raw": text[:200]}

    def yes_no(self, prompt, images, keys):
        """P(yes) per key, from the answer tokens; the hard answers when they do not line up."""
        keys = list(keys)
        schema = {"type": "object", "required": keys,
                  "properties": {k: {"type": "string", "enum": ["yes", "no"]} for k in keys}}
        reply = self.chat(prompt, images, schema, 0, TOP_LOGPROBS)
        answer = _parse(_text(reply))
        if not isinstance(answer, dict):
            answer = {}
        ordered = [k for k in answer if k in keys]
        probs = answer_probs(reply, ("yes", "no"))
        if len(probs) == len(ordered) == len(keys):
            return {k: round(p, 3) for k, p in zip(ordered, probs)}
        return {k: 1.0 if answer.get(k) == "yes" else 0.0 for k in keys}

    def checklist(self, game, frames):
        questions = [("gameplay", game.gameplay_question)] + [
            (key, question) for key, question, _weight in game.checklist]
        return self.yes_no(_checklist_prompt(game, len(frames), "20", questions), frames,
                           [k for k, _q in questions])

    def judge_candidate(self, game, frames, seconds):
        play, funny = game.candidate_questions()
        questions = [
            ("gameplay", game.gameplay_question +
             " Answer no for spectator footage or a visible menu/loading sequence."),
            ("play", play), ("funny", funny)]
        dur = str(round(float(seconds), 1))
        return self.yes_no(_checklist_prompt(game, len(frames), dur, questions), frames,
                           [k for k, _q in questions])

    def p_first_better(self, game, tile_a, tile_b):
        prompt = (f"You are a {game.name} highlight editor. Image 1 is clip A and image 2 is "
                  "clip B; each is a 2x2 grid of 4 frames in reading order from a 20-second "
                  "clip. Which clip makes the better shareable QUIRO short "
                  f"({game.highlights})? Reply JSON {{\"better\": \"A\" or \"B\"}}.")
        schema = {"type": "object", "required": ["better"],
                  "properties": {"better": {"type": "string", "enum": ["A", "B"]}}}
        reply = self.chat(prompt, [tile_a, tile_b], schema, 0, TOP_LOGPROBS)
        probs = answer_probs(reply, ("a", "b"))
        if probs:
            return probs[0]
        return 1.0 if '"A"' in _text(reply) else 0.0


def _checklist_prompt(game, n, dur, questions):
    lines = "\n".join(f'- "{key}": {question}' for key, question in questions)
    return (f"You are a {game.name} highlight editor. These {n} frames are in time order and "
            f"cover {dur} seconds of a player's gameplay.\nAnswer each question with \"yes\" "
            f"or \"no\", only from what you actually see in the frames:\n{lines}\n"
            "Reply JSON only.")
