"""The reference server's verdict database: an MD5 digest (32 lower-case hex characters) to a result
level ("0" to "3") and a threat name. sqlite3, shared by the request threads under one lock."""
import sqlite3
import threading


class VerdictStore:
    def __init__(self, path=":memory:"):
        self._lock = threading.Lock()
        self._db = sqlite3.connect(path, check_same_thread=False)
        with self._lock, self._db:
            self._db.execute("CREATE TABLE IF NOT EXISTS verdicts ("
                             " digest TEXT PRIMARY KEY, rl TEXT NOT NULL, tn TEXT NOT NULL)")

    def put(self, digest, rl, tn):
        with self._lock, self._db:
            self._db.execute("INSERT OR REPLACE INTO verdicts (digest, rl, tn) VALUES (?, ?, ?)",
                             (digest.lower(), rl, tn))

    def clear(self):
        with self._lock, self._db:
            self._db.execute("DELETE FROM verdicts")

    def lookup(self, digests):
        """{digest: (rl, tn)} for the digests the database knows."""
        found = {}
        with self._lock:
            for d in set(digests):
                row = self._db.execute("SELECT rl, tn FROM verdicts WHERE digest = ?", (d,)).fetchone()
                if row:
                    found[d] = row
        return found

    def close(self):
        with self._lock:
            self._db.close()
