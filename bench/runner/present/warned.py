"""Warnings as a reader takes them in: one that several sources share
said once, and one cause on several scenarios of one kind (a CPU's offer
each) said in one line that names them all."""

from runner import cpulist, scenarios


def cause(text):
    """A warning's cause: its words before the figures in brackets."""
    return text.split(" (")[0]


def cure(text):
    """What a warning says to do: its words after its figures."""
    return text.split("): ", 1)[1] if "): " in text else ""


def grouped(found):
    """[(source, about, text)] as [(sources, names, text)]: a warning
    several sources share once with all of them, and the warnings of one
    cause on several scenarios of one kind and the same sources in one,
    its names written short (offer.cpu{2,5,7}) and its text the cause and
    cure alone."""
    sources = {}
    for source, about, text in found:
        sources.setdefault((about, text), []).append(source)
    abouts = {}
    for (about, text), these in sources.items():
        key = (tuple(these), scenarios.kind_name(about), cause(text))
        abouts.setdefault(key, []).append((about, text))
    lines = []
    for (these, _, first_words), said in abouts.items():
        names = ", ".join(cpulist.numbered([about for about, _ in said]))
        if len(said) == 1:
            lines.append((list(these), names, said[0][1]))
            continue
        rest = cure(said[0][1])
        lines.append((list(these), names,
                      first_words + (f": {rest}" if rest else "")))
    return lines
