(block) @entry.around
(hunk) @entry.inside
