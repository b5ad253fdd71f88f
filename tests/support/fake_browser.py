#!/usr/bin/env python3
"""Stands in for the user's browser when tests register it as the default handler.

Appends each URL it is given to $FAKE_BROWSER_DIR/urls.txt. When the file
$FAKE_BROWSER_DIR/follow exists it also does what a person's browser would: loads
the URL, follows the service's redirect to the loopback callback and saves the page
it gets there as $FAKE_BROWSER_DIR/page.html.
"""
import http.client
import os
import sys
import urllib.parse


def fetch(url):
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    path = parts.path + ("?" + parts.query if parts.query else "")
    conn.request("GET", path)
    resp = conn.getresponse()
    return resp.status, resp.getheader("Location"), resp.read()


def main():
    folder = os.environ["FAKE_BROWSER_DIR"]
    url = sys.argv[1]
    with open(os.path.join(folder, "urls.txt"), "a") as f:
        f.write(url + "\n")
    if not os.path.exists(os.path.join(folder, "follow")):
        return
    status, location, _ = fetch(url)
    if status in (301, 302, 303, 307) and location:
        _, _, page = fetch(urllib.parse.urljoin(url, location))
        tmp = os.path.join(folder, "page.html.tmp")
        with open(tmp, "wb") as f:
            f.write(page)
        os.replace(tmp, os.path.join(folder, "page.html"))


if __name__ == "__main__":
    main()
