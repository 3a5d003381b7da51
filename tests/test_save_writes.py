"""Which files a save writes: only those whose text would differ from the
text the document last read or wrote there. What another program does to
a file the document has not changed since is its own business; a file the
document must write is written only while it is the file the document was
tied to, and a refused save says what it wrote and how to go on."""
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

import _ostrevane as m
import ostrevane as o

RT = o.OPT_ROUND_TRIP | o.OPT_INCLUDES
FILES = 3


class Tree:
    """root.yaml including f0.yaml .. f2.yaml, each "a: 0"."""

    def __init__(self, base):
        self.base = str(base)
        for i in range(FILES):
            self.write(f"f{i}.yaml", "a: 0\n")
        self.write("root.yaml", "".join(f"f{i}: !include f{i}.yaml\n" for i in range(FILES))
                   + "top: 0\n")

    def path(self, name):
        return os.path.join(self.base, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()

    def load(self):
        doc = o.loads(self.read("root.yaml"), option=RT, root_path=self.path("root.yaml"),
                      include_dir=self.base)
        doc.set_origin(self.path("root.yaml"))
        return doc

    def replace(self, name, text):
        # As an editor's save or a checkout does: a new file renamed over it.
        self.write(name + ".new", text)
        os.rename(self.path(name + ".new"), self.path(name))


@pytest.fixture
def tree(tmp_path):
    return Tree(tmp_path)


def edit(doc, name, value):
    if name == "root.yaml":
        doc["top"] = value
    else:
        doc[name.removesuffix(".yaml")]["a"] = value


# Steps: ("edit", file, value), ("save", files written), ("other writes",
# file, text) in place, ("other replaces", file, text) by rename, and
# ("expect", file, text). Mend: every save wrote every file edited since
# loading, so a second save with no new edit wrote them all again, another
# program's change to such a file was overwritten, and a replaced one
# refused every later save.
SCENARIOS = {
    "a save with no new edit writes nothing": [
        ("edit", "f0.yaml", 1), ("save", ["f0.yaml"]), ("save", []),
        ("edit", "root.yaml", 1), ("save", ["root.yaml"]), ("save", []),
    ],
    "each save writes only the file edited since the last": [
        ("edit", "f0.yaml", 1), ("save", ["f0.yaml"]),
        ("edit", "f1.yaml", 1), ("save", ["f1.yaml"]),
        ("edit", "f2.yaml", 1), ("edit", "root.yaml", 1), ("save", ["f2.yaml", "root.yaml"]),
    ],
    "another program's change in place is kept": [
        ("edit", "f0.yaml", 1), ("edit", "root.yaml", 1), ("save", ["f0.yaml", "root.yaml"]),
        ("other writes", "f0.yaml", "a: 7\n"), ("other writes", "root.yaml", "mine: 1\n"),
        ("edit", "f1.yaml", 1), ("save", ["f1.yaml"]),
        ("expect", "f0.yaml", "a: 7\n"), ("expect", "root.yaml", "mine: 1\n"),
    ],
    "a file replaced by another program is left alone": [
        ("edit", "f0.yaml", 1), ("edit", "root.yaml", 1), ("save", ["f0.yaml", "root.yaml"]),
        ("other replaces", "f0.yaml", "a: 8\n"), ("other replaces", "root.yaml", "theirs: 1\n"),
        ("edit", "f1.yaml", 2), ("save", ["f1.yaml"]), ("save", []),
        ("expect", "f0.yaml", "a: 8\n"), ("expect", "root.yaml", "theirs: 1\n"),
    ],
    "an edit undone is written back": [
        ("edit", "f0.yaml", 1), ("save", ["f0.yaml"]),
        ("edit", "f0.yaml", 0), ("save", ["f0.yaml"]), ("expect", "f0.yaml", "a: 0\n"),
    ],
    "an edit that gives the text read writes nothing": [
        ("edit", "f0.yaml", 0), ("edit", "root.yaml", 0), ("save", []),
    ],
    "a file changed again after another program changed it in place": [
        ("edit", "f0.yaml", 1), ("save", ["f0.yaml"]),
        ("other writes", "f0.yaml", "a: 7\n"),
        ("edit", "f0.yaml", 2), ("save", ["f0.yaml"]), ("expect", "f0.yaml", "a: 2\n"),
    ],
}


@pytest.mark.parametrize("steps", list(SCENARIOS.values()), ids=list(SCENARIOS))
def test_a_save_writes_only_the_files_whose_text_changed(tree, steps):
    doc = tree.load()
    for step in steps:
        if step[0] == "edit":
            edit(doc, step[1], step[2])
        elif step[0] == "save":
            assert doc.save() == [tree.path(n) for n in step[1]]
        elif step[0] == "other writes":
            with open(tree.path(step[1]), "r+") as f:
                f.truncate(0)
                f.write(step[2])
        elif step[0] == "other replaces":
            tree.replace(step[1], step[2])
        else:
            assert tree.read(step[1]) == step[2]


# The main text counts as read from its file only where the file holds it.
# Mend: a text loaded in place of the file's own (a template tied to the
# file it is to become) counted as read there, so an edit back to it was
# never written and the file kept its old text.
@pytest.mark.parametrize("own_text, written", [(True, []), (False, ["root.yaml"])],
                         ids=["the file's own text", "another text"])
def test_an_edit_back_to_the_loaded_text_is_written_where_the_file_holds_another(
        tree, own_text, written):
    text = tree.read("root.yaml") if own_text else "top: 0\nnew: 1\n"
    doc = o.loads(text, option=RT, root_path=tree.path("root.yaml"), include_dir=tree.base)
    doc.set_origin(tree.path("root.yaml"))
    edit(doc, "root.yaml", 1)
    edit(doc, "root.yaml", 0)
    assert doc.save() == [tree.path(n) for n in written]
    assert tree.read("root.yaml") == text
    assert doc.save() == []


def test_k_edit_save_cycles_write_k_files(tree):
    # Mend: cycle i wrote the i files edited so far (k * (k + 1) / 2 writes).
    doc = tree.load()
    written = []
    for i in range(FILES):
        edit(doc, f"f{i}.yaml", 1)
        written += doc.save()
    assert written == [tree.path(f"f{i}.yaml") for i in range(FILES)]


def test_a_named_path_and_dump_includes_write_whatever_they_hold(tree):
    # save(path) writes its path as asked; dump_includes writes every
    # included file; both tie the document to the text written.
    doc = tree.load()
    assert doc.save(tree.path("root.yaml")) == [tree.path("root.yaml")]
    tree.write("f0.yaml", "a: 5\n")
    o.dump_includes(doc)
    assert tree.read("f0.yaml") == "a: 0\n"
    edit(doc, "f0.yaml", 0)
    assert doc.save() == []
    assert doc.save(tree.path("copy.yaml")) == [tree.path("copy.yaml")]
    assert tree.read("copy.yaml") == tree.read("root.yaml")


def test_a_single_file_document_saves_once(tmp_path):
    path = str(tmp_path / "app.yaml")
    with open(path, "w") as f:
        f.write("a: 1\n")
    doc = o.loads("a: 1\n", option=o.OPT_ROUND_TRIP)
    doc.set_origin(path)
    doc["a"] = 2
    assert doc.save() == [path]
    assert doc.save() == []
    doc.set_origin(path)
    # Tied anew: the document never read or wrote this file's text.
    assert doc.save() == [path]


MAIN_WAY_ON = "reload the document, or call set_origin() to tie it to the file now there"
INCLUDED_WAY_ON = "reload the document to tie it to the file now there"


@pytest.mark.parametrize("name,way_on", [("root.yaml", MAIN_WAY_ON),
                                         ("f2.yaml", INCLUDED_WAY_ON)])
def test_a_replaced_file_to_be_written_refuses_the_save_and_names_the_way_on(tree, name,
                                                                             way_on):
    doc = tree.load()
    for n in ("f0.yaml", "f2.yaml", "root.yaml"):
        edit(doc, n, 1)
    tree.replace(name, "theirs: 1\n")
    before = {n: tree.read(n) for n in ("f0.yaml", "f2.yaml", "root.yaml")}
    with pytest.raises(OSError) as info:
        doc.save()
    # Mend: the message named no way on.
    assert str(info.value) == (f"cannot write {tree.path(name)}: another file took the file's "
                               f"place since the document was tied to it; nothing was written; "
                               f"{way_on}")
    assert {n: tree.read(n) for n in before} == before
    if name == "root.yaml":
        doc.set_origin(tree.path(name))
        assert doc.save() == [tree.path(n) for n in ("f0.yaml", "f2.yaml", "root.yaml")]
    assert [n for n in os.listdir(tree.base) if ".ostrevane-tmp." in n] == []


def test_an_origin_on_an_included_file_refuses_the_save_before_any_write(tree):
    # The main text's origin is an included file, and both are edited.
    # Mend: the save wrote the included file, then refused the main text
    # with "another file took the file's place ... written before the
    # refusal: f1.yaml", a cause the save itself had made.
    doc = tree.load()
    doc.set_origin(tree.path("f1.yaml"))
    edit(doc, "f1.yaml", 1)
    edit(doc, "root.yaml", 1)
    with pytest.raises(OSError) as info:
        doc.save()
    assert str(info.value) == (f"cannot write {tree.path('f1.yaml')}: it is a file of this "
                               f"document's include tree; nothing was written; call set_origin() "
                               f"to tie the document to another path")
    assert tree.read("f1.yaml") == "a: 0\n"
    doc.set_origin(tree.path("root.yaml"))
    assert doc.save() == [tree.path("f1.yaml"), tree.path("root.yaml")]
    assert tree.read("f1.yaml") == "a: 1\n"


# ---------------------------------------------------------------------------
# An overlay copies a file of its lower layer up on its first change in
# place, which gives it a new birth time: still the tied file. A file that
# really took its place is still refused.

@pytest.fixture
def overlay_tree(tmp_path):
    """Tree's files in an overlay's lower layer; the merged folder."""
    layers = {n: tmp_path / n for n in ("lower", "upper", "work", "merged")}
    for d in layers.values():
        d.mkdir()
    Tree(layers["lower"])
    if os.geteuid() != 0:
        pytest.skip("mounting an overlay needs root")
    if shutil.which("mount") is None or shutil.which("umount") is None:
        pytest.skip("no mount command to make an overlay with")
    options = (f"lowerdir={layers['lower']},upperdir={layers['upper']},"
               f"workdir={layers['work']}")
    done = subprocess.run(["mount", "-t", "overlay", "overlay", "-o", options,
                           str(layers["merged"])], capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"an overlay cannot be mounted here: {done.stderr.strip()}")
    try:
        tree = Tree.__new__(Tree)
        tree.base = str(layers["merged"])
        yield tree
    finally:
        subprocess.run(["umount", str(layers["merged"])], check=True)


def append(path):
    with open(path, "a") as f:
        f.write("# more\n")


def recreate(path):
    os.remove(path)
    with open(path, "w") as f:
        f.write("theirs: 1\n")


def link(path):
    os.rename(path, path + ".old")
    os.symlink(os.path.basename(path) + ".old", path)


IN_PLACE = {
    "chmod": lambda p: os.chmod(p, 0o640),
    "touch": lambda p: os.utime(p),
    "append": append,
    "setxattr": lambda p: os.setxattr(p, "user.note", b"1"),
}
SWAPPED = {
    "renamed over": ("replace", "another file took the file's place"),
    "removed and re-created": (recreate, "another file took the file's place"),
    "a link": (link, "a symbolic link took the file's place"),
}


@pytest.mark.parametrize("name", ["root.yaml", "f1.yaml"])
@pytest.mark.parametrize("change", list(IN_PLACE) + list(SWAPPED))
def test_a_file_changed_in_place_on_an_overlay_stays_the_tied_file(overlay_tree, name,
                                                                    change):
    tree = overlay_tree
    doc = tree.load()
    path = tree.path(name)
    if change in IN_PLACE:
        # Mend: the copy-up took the file for another one.
        IN_PLACE[change](path)
        edit(doc, name, 2)
        assert doc.save() == [path]
        # Written by the save: changed in place again, still tied.
        os.chmod(path, 0o600)
        edit(doc, name, 3)
        assert doc.save() == [path]
        return
    how, what = SWAPPED[change]
    if how == "replace":
        tree.replace(name, "theirs: 1\n")
    else:
        how(path)
    edit(doc, name, 2)
    with pytest.raises(OSError) as info:
        doc.save()
    assert f"{what} since the document was tied to it; nothing was written" in str(info.value)


# ---------------------------------------------------------------------------
# One save writes each file once. The main text never goes to a file of the
# document's own include tree: that file would include itself, and its own
# edits would be lost.

class TwoLevelTree(Tree):
    """root.yaml including f0.yaml, which includes n.yaml; a secret from
    secrets.yaml; a link `alias` to the folder and a link `link-f0.yaml` to
    f0.yaml."""

    FILES = ("f0.yaml", "n.yaml", "secrets.yaml", "root.yaml")

    def __init__(self, base):
        self.base = str(base)
        self.write("n.yaml", "deep: 0\n")
        self.write("f0.yaml", "port: 0\nn: !include n.yaml\n")
        self.write("secrets.yaml", "pw: s3cret\n")
        self.write("root.yaml", "a: 1  # c\nf0: !include f0.yaml\npw: !secret pw\n")
        os.symlink(self.base, self.path("alias"))
        os.symlink("f0.yaml", self.path("link-f0.yaml"))

    def load(self):
        doc = o.loads(self.read("root.yaml"), option=RT | o.OPT_SECRETS,
                      root_path=self.path("root.yaml"), include_dir=self.base)
        doc.set_origin(self.path("root.yaml"))
        return doc

    def edit_every_file(self, doc):
        doc["a"] = 5
        doc["f0"]["port"] = 99
        doc["f0"]["n"]["deep"] = 7

    def texts(self):
        return {n: self.read(n) for n in self.FILES}

    def leftovers(self):
        return [n for n in os.listdir(self.base) if ".ostrevane-tmp." in n]


@pytest.fixture
def two_levels(tmp_path):
    return TwoLevelTree(tmp_path)


# (file named, spelling, named by save(path) or by set_origin() then save())
NAMED = {
    "included file": ("f0.yaml", "plain", "save(path)"),
    "nested file": ("n.yaml", "plain", "save(path)"),
    "secrets file": ("secrets.yaml", "plain", "save(path)"),
    "included file through a folder link": ("f0.yaml", "alias", "save(path)"),
    "included file, re-spelt": ("f0.yaml", "dotted", "save(path)"),
    "link to an included file": ("f0.yaml", "file link", "save(path)"),
    "link to an included file as the origin": ("f0.yaml", "file link", "set_origin"),
    "nested file as the origin": ("n.yaml", "plain", "set_origin"),
    "included file as the origin, through a folder link": ("f0.yaml", "alias", "set_origin"),
}


def spelt(tree, name, spelling):
    if spelling == "alias":
        return tree.path(os.path.join("alias", name))
    if spelling == "dotted":
        return os.path.join(tree.base, ".", "", name)
    if spelling == "file link":
        return tree.path(f"link-{name}")
    return tree.path(name)


@pytest.mark.parametrize("name,spelling,how", list(NAMED.values()), ids=list(NAMED))
def test_a_save_naming_a_file_of_its_own_include_tree_is_refused(two_levels, name, spelling,
                                                                  how):
    # Mend: the included text, then the main text, were renamed over one
    # file (the list named it twice); the file then included itself and its
    # own edit was lost, and a later save() took it for saved.
    tree = two_levels
    doc = tree.load()
    tree.edit_every_file(doc)
    before = tree.texts()
    named = spelt(tree, name, spelling)
    with pytest.raises(OSError) as info:
        if how == "save(path)":
            doc.save(named)
        else:
            doc.set_origin(named)
            doc.save()
    way_on = "; call set_origin() to tie the document to another path" if how != "save(path)" \
        else ""
    assert str(info.value) == (f"cannot write {named}: it is a file of this document's include "
                               f"tree; nothing was written{way_on}")
    assert tree.texts() == before
    assert tree.leftovers() == []
    assert os.path.islink(tree.path("link-f0.yaml"))
    # The document is as it was: a later save writes every edit, once.
    doc.set_origin(tree.path("root.yaml"))
    written = doc.save()
    assert written == [tree.path(n) for n in ("f0.yaml", "n.yaml", "root.yaml")]
    again = tree.load()
    assert (again["a"], again["f0"]["port"], again["f0"]["n"]["deep"]) == (5, 99, 7)
    assert tree.read("secrets.yaml") == before["secrets.yaml"]
    assert doc.save() == []


@pytest.mark.parametrize("spelling", ["plain", "alias", "dotted"])
def test_a_save_as_to_the_main_file_writes_each_file_once(two_levels, spelling):
    tree = two_levels
    doc = tree.load()
    tree.edit_every_file(doc)
    named = spelt(tree, "root.yaml", spelling)
    written = doc.save(named)
    assert written == [tree.path("f0.yaml"), tree.path("n.yaml"), named]
    again = tree.load()
    assert (again["a"], again["f0"]["port"], again["f0"]["n"]["deep"]) == (5, 99, 7)
    assert tree.leftovers() == []


# ---------------------------------------------------------------------------
# The system refuses a rename. What can be seen while the files are filled
# refuses the save before its first rename; a refusal at a later rename
# names the files already replaced. A retry once the cause is gone writes
# what is still unsaved.

FIVE = [f"f{i}.yaml" for i in range(5)] + ["root.yaml"]


class FiveTree(Tree):
    """root.yaml including f0.yaml .. f4.yaml, each "a: 0"."""

    def __init__(self, base):
        self.base = str(base)
        for name in FIVE[:-1]:
            self.write(name, "a: 0\n")
        self.write("root.yaml", "".join(f"{n[:-5]}: !include {n}\n" for n in FIVE[:-1])
                   + "top: 0\n")


def run(*command):
    if shutil.which(command[0]) is None:
        pytest.skip(f"{command[0]} is not installed")
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"{' '.join(command[:2])} is not allowed here: {done.stderr.strip()}")


def mount_over(tree, path):
    # The file mounted on itself: still the file the document read.
    run("mount", "--bind", path, path)


def fail_third_rename(tree, path):
    m._fail_next_write_for_test("rename", 1, 2)


# cause: (made on f2.yaml, undone, the error's text, files replaced first)
CAUSES = {
    "immutable file": (lambda t, p: run("chattr", "+i", p), lambda p: run("chattr", "-i", p),
                       "Operation not permitted (os error 1): the file is marked immutable", []),
    "append-only file": (lambda t, p: run("chattr", "+a", p), lambda p: run("chattr", "-a", p),
                         "Operation not permitted (os error 1): the file is marked append-only",
                         []),
    "file system mounted on the file": (
        mount_over, lambda p: run("umount", p),
        "Device or resource busy (os error 16): a file system is mounted on the file", []),
    "a rename refused after two others": (
        fail_third_rename, lambda p: None, "Operation not permitted (os error 1)",
        ["f0.yaml", "f1.yaml"]),
}


@pytest.mark.parametrize("cause", [
    pytest.param(c, marks=pytest.mark.hooks) if c == "a rename refused after two others" else c
    for c in CAUSES])
def test_a_rename_the_system_refuses_leaves_every_file_whole_and_says_what_was_written(
        tmp_path, cause):
    # Mend: "cannot write f2.yaml: Operation not permitted (os error 1)" came
    # after f0.yaml and f1.yaml were replaced, and said nothing of them.
    tree = FiveTree(tmp_path)
    make, undo, text, replaced = CAUSES[cause]
    doc = tree.load()
    for name in FIVE:
        edit(doc, name, 1)
    f2 = tree.path("f2.yaml")
    make(tree, f2)
    try:
        with pytest.raises(OSError) as info:
            doc.save()
    finally:
        undo(f2)
    message = f"cannot write {f2}: {text}"
    if replaced:
        message += "; written before the failure: " + ", ".join(tree.path(n) for n in replaced)
    assert str(info.value) == message
    # Every file whole: the new text where the message says it was
    # written, the old one everywhere else.
    for name in FIVE[:-1]:
        assert tree.read(name) == ("a: 1\n" if name in replaced else "a: 0\n")
    assert tree.read("root.yaml").endswith("top: 0\n")
    assert [n for n in os.listdir(tree.base) if ".ostrevane-tmp." in n] == []
    # The cause gone, a retry writes what is still unsaved.
    assert doc.save() == [tree.path(n) for n in FIVE if n not in replaced]
    assert [tree.read(n) for n in FIVE[:-1]] == ["a: 1\n"] * 5
    assert tree.read("root.yaml").endswith("top: 1\n")
    assert doc.save() == []


STICKY_SAVER = r"""
import sys
import ostrevane as o
base = sys.argv[1]
with open(base + "/root.yaml") as f:
    doc = o.loads(f.read(), option=o.OPT_ROUND_TRIP | o.OPT_INCLUDES,
                  root_path=base + "/root.yaml", include_dir=base)
doc.set_origin(base + "/root.yaml")
for i in range(5):
    doc[f"f{i}"]["a"] = 1
doc["top"] = 1
for attempt in range(2):
    try:
        print(repr(doc.save()), flush=True)
    except OSError as e:
        print("OSError:", e, flush=True)
    if attempt == 0:
        sys.stdin.readline()
"""

NOBODY = 65534
THIRD_USER = 4242


@pytest.fixture
def sticky_tree():
    """FiveTree in a sticky folder of root's that everyone may write in,
    every file nobody's but f2.yaml, which is a third user's."""
    if os.geteuid() != 0:
        pytest.skip("giving files to other users needs root")
    if shutil.which("setpriv") is None:
        pytest.skip("setpriv is not installed")
    base = tempfile.mkdtemp(dir="/tmp")
    try:
        os.chmod(base, 0o1777)
        tree = FiveTree(base)
        for name in FIVE:
            os.chown(tree.path(name), THIRD_USER if name == "f2.yaml" else NOBODY, NOBODY)
            os.chmod(tree.path(name), 0o644)
        yield tree
    finally:
        shutil.rmtree(base)


@pytest.mark.parametrize("user", ["nobody", "root"])
def test_another_users_file_in_a_sticky_folder_refuses_the_save_before_any_rename(
        sticky_tree, user):
    # Only the file's owner, the folder's owner or a process with
    # CAP_FOWNER may replace a file in a sticky folder. Mend: f0.yaml and
    # f1.yaml were replaced before f2.yaml's rename was refused.
    tree = sticky_tree
    as_user = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    # The modules this process imported, found from the saver's own folder.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [os.path.abspath(os.path.dirname(m.__file__)),
         os.path.abspath(os.path.dirname(os.path.dirname(o.__file__)))]))
    saver = subprocess.Popen((as_user if user == "nobody" else [])
                             + [sys.executable, "-c", STICKY_SAVER, tree.base],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, cwd=tree.base, env=env)
    first = saver.stdout.readline().strip()
    if not first:
        saver.kill()
        pytest.fail(saver.communicate()[1])
    before = [tree.read(n) for n in FIVE]
    if user == "nobody":
        f2 = tree.path("f2.yaml")
        assert first == (f"OSError: cannot write {f2}: Operation not permitted (os error 1): the "
                         f"folder is sticky: only the file's owner or the folder's may replace it")
        assert before[:-1] == ["a: 0\n"] * 5
        assert before[-1].endswith("top: 0\n")
        os.chown(f2, NOBODY, NOBODY)
        rest = FIVE
    else:
        assert first == repr([tree.path(n) for n in FIVE])
        rest = []
    out, err = saver.communicate("go\n")
    assert saver.returncode == 0, err
    assert out.strip() == repr([tree.path(n) for n in rest])
    assert [tree.read(n) for n in FIVE[:-1]] == ["a: 1\n"] * 5
    assert [n for n in os.listdir(tree.base) if ".ostrevane-tmp." in n] == []


@pytest.fixture
def bound_twice(tmp_path):
    """root.yaml including real/x.yaml and bound/x.yaml, where bound is the
    folder real mounted a second time: two paths, one file."""
    tree = Tree.__new__(Tree)
    tree.base = str(tmp_path)
    os.makedirs(tree.path("real"))
    os.makedirs(tree.path("bound"))
    tree.write("real/x.yaml", "a: 0\n")
    tree.write("root.yaml", "p: !include real/x.yaml\nq: !include bound/x.yaml\n")
    run("mount", "--bind", tree.path("real"), tree.path("bound"))
    try:
        yield tree
    finally:
        subprocess.run(["umount", tree.path("bound")], check=True)


# (road, places edited: value at p, value at q; the paths written, or None
# for the refusal)
TWICE = {
    "save, both places edited": ("save", (1, 2), None),
    "save, one place edited": ("save", (1, None), ["real/x.yaml"]),
    "dump_includes, nothing edited": ("dump_includes", (None, None), None),
    "dump_includes, one place edited": ("dump_includes", (None, 2), None),
}


@pytest.mark.parametrize("road,values,written", list(TWICE.values()), ids=list(TWICE))
def test_one_file_under_two_paths_is_never_written_twice_by_one_call(bound_twice, road, values,
                                                                     written):
    # Mend: the file was renamed over twice, the later text replacing the
    # earlier, and the second rename was refused as "another file took the
    # file's place ... written before the refusal", a cause the call itself
    # had made.
    tree = bound_twice
    doc = o.loads(tree.read("root.yaml"), option=RT, root_path=tree.path("root.yaml"),
                  include_dir=tree.base)
    for key, value in zip("pq", values):
        if value is not None:
            doc[key]["a"] = value
    inode = os.stat(tree.path("real/x.yaml")).st_ino
    if written is not None:
        assert doc.save() == [tree.path(n) for n in written]
        assert tree.read("real/x.yaml") == "a: 1\n"
        return
    with pytest.raises(OSError if road == "save" else ValueError) as info:
        doc.save() if road == "save" else o.dump_includes(doc)
    assert str(info.value) == (f"cannot write {tree.path('bound/x.yaml')}: it names the file "
                               f"{tree.path('real/x.yaml')} of this document's include tree, "
                               f"which this call writes too; nothing was written")
    assert os.stat(tree.path("real/x.yaml")).st_ino == inode
    assert tree.read("real/x.yaml") == "a: 0\n"
    assert [n for n in os.listdir(tree.path("real")) if ".ostrevane-tmp." in n] == []
