"""A small task queue with retries, for the parser's recovery samples."""
from __future__ import annotations

import asyncio
from dataclasses import dataclass, field
from typing import Callable, Optional


@dataclass(order=True)
class Task:
    priority: int
    name: str = field(compare=False)
    run: Callable[[], object] = field(compare=False, repr=False)
    tries: int = 0


class Queue:
    def __init__(self, limit: int = 3) -> None:
        self._items: list[Task] = []
        self.limit = limit

    def push(self, task: Task) -> None:
        self._items.append(task)
        self._items.sort(key=lambda t: (t.priority, t.name))

    async def drain(self, *, delay: float = 0.1, **kw) -> dict[str, Optional[str]]:
        results = {}
        while self._items:
            task = self._items.pop(0)
            try:
                value = task.run()
                results[task.name] = f"{value!r:>10} after {task.tries + 1} tries"
            except (ValueError, KeyError) as err:
                task.tries += 1
                if task.tries < self.limit:
                    self.push(task)
                else:
                    results[task.name] = None
                    print(f"giving up on {task.name}: {err}", **kw)
            finally:
                await asyncio.sleep(delay)
        return results


squares = [n * n for n in range(10) if n % 2 == 0]
lookup = {k: v for k, v in zip("abc", squares)}
match lookup.get("a"):
    case 0 | 4:
        print("small")
    case int(n) if n > 4:
        print(f"large {n}")
    case _:
        pass
