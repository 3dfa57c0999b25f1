"""Writes about 10 MB of social-feed-like records as one JSON document.

Statuses with a nested user, entity lists, mixed-script text with escapes,
64-bit identifiers beside their string forms, coordinates, nulls and
booleans: the shape of a typical large API answer. Deterministic, so every
run and every library reads the same bytes.

usage: make_social_feed.py OUTPUT [TARGET_BYTES]
"""

import json
import random
import sys

WORDS = (
    "the of and to in is you that it he was for on are as with his they at be "
    "this have from or one had by word but not what all were we when your can "
    "said there use an each which she do how their if will up other about out "
    "many then them these so some her would make like him into time has look "
    "data stream table query join window engine build fast ready"
).split()
FOREIGN = [
    "\u3053\u3093\u306b\u3061\u306f",
    "\u4e16\u754c",
    "caf\u00e9",
    "na\u00efve",
    "\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439",
    "\u00fcber",
    "\U0001f600",
    "\u2764\ufe0f",
]


def sentence(rng, words):
    out = []
    for _ in range(words):
        pick = rng.random()
        if pick < 0.08:
            out.append(rng.choice(FOREIGN))
        elif pick < 0.1:
            out.append('"quoted"')
        elif pick < 0.11:
            out.append("line\nbreak")
        else:
            out.append(rng.choice(WORDS))
    return " ".join(out)


def user(rng, uid):
    name = sentence(rng, 2).title()
    return {
        "id": uid,
        "id_str": str(uid),
        "name": name,
        "screen_name": "".join(rng.choice(WORDS) for _ in range(2)),
        "location": rng.choice(["", "Earth", "\u6771\u4eac", "Berlin, Germany", None]),
        "description": sentence(rng, rng.randint(0, 20)),
        "url": None if rng.random() < 0.6 else "https://example.org/u/%d" % uid,
        "protected": False,
        "followers_count": rng.randint(0, 2_000_000),
        "friends_count": rng.randint(0, 5000),
        "listed_count": rng.randint(0, 300),
        "created_at": "Sun Aug 31 00:%02d:%02d +0000 2014" % (rng.randint(0, 59), rng.randint(0, 59)),
        "favourites_count": rng.randint(0, 100_000),
        "utc_offset": None if rng.random() < 0.5 else rng.choice([-36000, 3600, 32400]),
        "verified": rng.random() < 0.05,
        "statuses_count": rng.randint(0, 500_000),
        "lang": rng.choice(["en", "ja", "de", "fr", "es"]),
        "profile_background_color": "%06X" % rng.randrange(1 << 24),
        "profile_image_url_https": "https://img.example.org/p/%d/a.png" % uid,
        "default_profile": rng.random() < 0.5,
    }


def status(rng, sid):
    hashtags = [
        {"text": rng.choice(WORDS), "indices": [rng.randint(0, 70), rng.randint(70, 140)]}
        for _ in range(rng.randint(0, 3))
    ]
    mentions = [
        {
            "screen_name": rng.choice(WORDS),
            "name": sentence(rng, 2),
            "id": rng.randrange(1 << 40),
            "id_str": "0",
            "indices": [rng.randint(0, 70), rng.randint(70, 140)],
        }
        for _ in range(rng.randint(0, 2))
    ]
    for m in mentions:
        m["id_str"] = str(m["id"])
    geo = None
    if rng.random() < 0.2:
        geo = {
            "type": "Point",
            "coordinates": [round(rng.uniform(-90, 90), 8), round(rng.uniform(-180, 180), 8)],
        }
    return {
        "metadata": {"result_type": "recent", "iso_language_code": rng.choice(["en", "ja", "de"])},
        "created_at": "Sun Aug 31 00:29:15 +0000 2014",
        "id": sid,
        "id_str": str(sid),
        "text": sentence(rng, rng.randint(3, 25)),
        "source": '<a href="https://example.org/app" rel="nofollow">Example App</a>',
        "truncated": False,
        "in_reply_to_status_id": None if rng.random() < 0.7 else sid - rng.randrange(1 << 20),
        "user": user(rng, rng.randrange(1 << 32)),
        "geo": geo,
        "retweet_count": rng.randint(0, 10_000),
        "favorite_count": rng.randint(0, 10_000),
        "entities": {"hashtags": hashtags, "symbols": [], "urls": [], "user_mentions": mentions},
        "favorited": False,
        "retweeted": rng.random() < 0.1,
        "possibly_sensitive": rng.random() < 0.02,
        "score": round(rng.random() * 100, rng.randint(1, 6)),
        "lang": rng.choice(["en", "ja", "de", "fr"]),
    }


def main():
    output = sys.argv[1]
    target = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000_000
    rng = random.Random(20140831)
    statuses = []
    size = 0
    sid = 505874924095815681
    while size < target:
        s = status(rng, sid)
        sid += rng.randrange(1, 1 << 16)
        size += len(json.dumps(s, ensure_ascii=False, separators=(",", ":")).encode()) + 1
        statuses.append(s)
    doc = {"statuses": statuses, "search_metadata": {"count": len(statuses), "max_id": sid}}
    with open(output, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, separators=(",", ":"))


if __name__ == "__main__":
    main()
