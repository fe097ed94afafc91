#!/usr/bin/env python3
"""Stand-in media server for zuvfe: the HTTP JSON API, media ranges, chunked
uploads and the bulk-sync event stream, on 127.0.0.1.

    python3 tools/devserver/devserver.py --data DIR [--port 8080] [--demo]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mediasrv.app import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
