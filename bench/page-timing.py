#!/usr/bin/python3
"""Times a page in headless chromium, as a user sees it: from the start of
the navigation (the page's time origin) to the moment an element matching a
CSS selector is first in its document, and optionally whose text contains
a string. Chromium is driven through its DevTools protocol over a pipe
(--remote-debugging-pipe: commands on its descriptor 3, answers on 4,
each a JSON message ended by a NUL), so nothing but Python's standard
library is needed.

    page-timing.py URL SELECTOR [TEXT] [--type INPUT VALUE SELECTOR2 TEXT2]
                   [--runs N]

Prints one line per run: milliseconds from the navigation's start to the
element, as the page's own clock (performance.now()) tells it. With
--type, once the element is there, VALUE is typed into the field INPUT
(its value set and an input event sent, as a keystroke would) and the line
also gives the milliseconds from then until every element matching
SELECTOR2 (one at least) holds TEXT2.
"""
import json
import os
import subprocess
import sys
import tempfile
import time


class Chromium:
    def __init__(self, profile):
        to_chromium_r, self.to_chromium = os.pipe()
        self.from_chromium, from_chromium_w = os.pipe()
        # Chromium reads from its descriptor 3 and writes to 4 (moved out
        # of the way first, in case a pipe's end is one of those numbers).
        def descriptors():
            os.dup2(to_chromium_r, 100)
            os.dup2(from_chromium_w, 101)
            os.dup2(100, 3)
            os.dup2(101, 4)
        self.process = subprocess.Popen(
            ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--remote-debugging-pipe", "--user-data-dir=" + profile, "about:blank"],
            preexec_fn=descriptors, pass_fds=(3, 4),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_chromium_r)
        os.close(from_chromium_w)
        self.buffer = b""
        self.next_id = 0

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_chromium, json.dumps(message).encode() + b"\0")
        while True:
            answer = self.receive()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})

    def receive(self):
        while b"\0" not in self.buffer:
            piece = os.read(self.from_chromium, 1 << 16)
            if not piece:
                raise RuntimeError("chromium closed its pipe")
            self.buffer += piece
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def close(self):
        try:
            self.send("Browser.close")
        except RuntimeError:
            pass
        self.process.wait(timeout=10)


# Installed in every new document before its own scripts: records the
# page's clock when the element first appears.
WATCH = """
(() => {
  const selector = %s, text = %s;
  const found = () => [...document.querySelectorAll(selector)].some((e) => !text || e.textContent.includes(text));
  const mark = () => { if (window.__seen === undefined && found()) window.__seen = performance.now(); };
  new MutationObserver(mark).observe(document, { childList: true, subtree: true, characterData: true });
})();
"""


# Types into a field and resolves to the milliseconds until the elements
# show what is expected.
TYPE = """
new Promise((resolve) => {
  const input = document.querySelector(%s), selector = %s, text = %s;
  const done = () => {
    const found = [...document.querySelectorAll(selector)];
    return found.length > 0 && found.every((e) => e.textContent.includes(text));
  };
  const start = performance.now();
  const observer = new MutationObserver(() => {
    if (done()) { observer.disconnect(); resolve(performance.now() - start); }
  });
  observer.observe(document, { childList: true, subtree: true, characterData: true });
  input.value = %s;
  input.dispatchEvent(new Event("input", { bubbles: true }));
})
"""


def main():
    args = sys.argv[1:]
    runs = 1
    typing = None
    if "--runs" in args:
        at = args.index("--runs")
        runs = int(args[at + 1])
        del args[at:at + 2]
    if "--type" in args:
        at = args.index("--type")
        typing = args[at + 1:at + 5]
        del args[at:at + 5]
    if len(args) not in (2, 3) or (typing is not None and len(typing) != 4):
        sys.exit("usage: page-timing.py URL SELECTOR [TEXT] [--type INPUT VALUE SELECTOR2 TEXT2] [--runs N]")
    url, selector = args[0], args[1]
    text = args[2] if len(args) == 3 else ""
    with tempfile.TemporaryDirectory() as profile:
        browser = Chromium(profile)
        try:
            target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
            session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
            browser.send("Page.enable", session=session)
            browser.send("Page.addScriptToEvaluateOnNewDocument",
                         {"source": WATCH % (json.dumps(selector), json.dumps(text))}, session=session)
            for _ in range(runs):
                browser.send("Page.navigate", {"url": "about:blank"}, session=session)
                browser.send("Page.navigate", {"url": url}, session=session)
                deadline = time.monotonic() + 60
                seen = None
                while seen is None and time.monotonic() < deadline:
                    time.sleep(0.005)
                    result = browser.send("Runtime.evaluate",
                                          {"expression": "window.__seen", "returnByValue": True},
                                          session=session)["result"]
                    seen = result.get("value")
                if seen is None:
                    sys.exit("page-timing.py: %s did not appear within 60 s" % selector)
                if typing is None:
                    print("%.0f" % seen, flush=True)
                    continue
                field, value, expected, shows = typing
                typed = browser.send("Runtime.evaluate",
                                     {"expression": TYPE % (json.dumps(field), json.dumps(expected),
                                                            json.dumps(shows), json.dumps(value)),
                                      "awaitPromise": True, "returnByValue": True},
                                     session=session)["result"]["value"]
                print("%.0f %.0f" % (seen, typed), flush=True)
        finally:
            browser.close()


if __name__ == "__main__":
    main()
