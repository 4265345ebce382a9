.pragma library

// Look-ups the window drivers share: items by name or shown text, the control that holds the
// keyboard focus, whether its focus ring shows, and whether an item lies wholly in another.

function findByName(item, name) {
    if (!item)
        return null
    if (item.objectName === name)
        return item
    var kids = item.children
    for (var i = 0; i < kids.length; ++i) {
        var found = findByName(kids[i], name)
        if (found)
            return found
    }
    return null
}

function findText(item, text) {
    if (!item)
        return null
    if (item.visible && item.text === text)
        return item
    for (var i = 0; i < item.children.length; ++i) {
        var found = findText(item.children[i], text)
        if (found)
            return found
    }
    return null
}

// The named control the item belongs to.
function controlName(item) {
    for (var it = item; it; it = it.parent) {
        if (it.objectName !== "" && it.objectName !== "focusRing")
            return it.objectName
    }
    return "none"
}

function ringShown(item) {
    for (var it = item; it; it = it.parent) {
        var ring = findByName(it, "focusRing")
        if (ring)
            return ring.visible && ring.width > 0
    }
    return false
}

function inside(item, root) {
    var p = item.mapToItem(root, 0, 0)
    return p.x >= -0.5 && p.y >= -0.5 && p.x + item.width <= root.width + 0.5 && p.y + item.height <= root.height + 0.5
}

// Texts drawn narrower than they need are cut: every visible text under the item is whole.
function clippedTexts(item, root) {
    var out = []
    function walk(it) {
        if (!it || !it.visible || it.opacity === 0)
            return
        if (it.text !== undefined && it.implicitWidth !== undefined && it.contentWidth !== undefined
                && it.elide !== undefined && it.text !== "" && it.wrapMode === 0 && it.elide === 0
                && it.width > 0 && it.contentWidth > it.width + 1)
            out.push(it.text)
        if (it.text !== undefined && it.text !== "" && it.width > 0 && !inside(it, root))
            out.push(it.text + " (off the window)")
        for (var i = 0; i < it.children.length; ++i)
            walk(it.children[i])
    }
    walk(item)
    return out
}
