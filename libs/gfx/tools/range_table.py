"""Shared by the table generators: runs of set flags as (first, last) pairs,
written as a C++ array of ranges with its element count."""


def ranges_of(flags):
    out = []
    c = 0
    while c < len(flags):
        if flags[c]:
            s = c
            while c + 1 < len(flags) and flags[c + 1]:
                c += 1
            out.append((s, c))
        c += 1
    return out


def write_table(path, head, namespace, type_name, array, count, count_line, ranges):
    with open(path, "w", encoding="utf-8") as f:
        f.write(head)
        f.write("\nnamespace %s {\n\n" % namespace)
        f.write("const %s %s[] = {\n" % (type_name, array))
        for lo, hi in ranges:
            f.write("    {0x%05X, 0x%05X},\n" % (lo, hi))
        f.write(count_line % (count, array, array))
        f.write("}  // namespace %s\n" % namespace)
