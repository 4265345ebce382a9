.pragma library

// The values of Text's enumerations, which a library script cannot name.
var noWrap = 0
var elideNone = 3
var alignRight = 2
var alignHCenter = 4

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

// Every visible text under the item that is not shown whole: wider than its box without an
// ellipsis or a wrap (it runs into what follows), cut by an area that clips it, or shortened
// by an ellipsis where it holds a timecode. With offWindow, also any text past the root's edges.
function clippedTexts(item, root, offWindow) {
    var out = []
    function textRect(it) {
        var w = Math.min(it.contentWidth, Math.max(it.width, it.contentWidth))
        var left = it.horizontalAlignment === alignRight ? it.width - w
                 : it.horizontalAlignment === alignHCenter ? (it.width - w) / 2 : 0
        var p = it.mapToItem(null, left, 0)
        return { x: p.x, y: p.y, w: w, h: Math.min(it.height, it.contentHeight) }
    }
    function cutByClip(it) {
        var r = textRect(it)
        for (var a = it.parent; a; a = a.parent) {
            if (!a.clip)
                continue
            var c = a.mapToItem(null, 0, 0)
            var inX = r.x >= c.x - 0.5 && r.x + r.w <= c.x + a.width + 0.5
            var outX = r.x >= c.x + a.width || r.x + r.w <= c.x
            var outY = r.y >= c.y + a.height || r.y + r.h <= c.y
            if (!inX && !outX && !outY)
                return true
        }
        return false
    }
    // Turned texts (a panel's title written upwards) are measured in their own frame only.
    function walk(it, turned) {
        if (!it || !it.visible || it.opacity === 0)
            return
        turned = turned || it.rotation !== 0
        var isText = it.text !== undefined && it.contentWidth !== undefined && it.elide !== undefined
                     && typeof it.text === "string" && it.text !== ""
        if (isText) {
            if (it.wrapMode === noWrap && it.elide === elideNone && it.width > 0
                    && it.contentWidth > it.width + 1)
                out.push(it.text + " (runs past its box)")
            else if (it.truncated && /[0-9][0-9]:[0-9]/.test(it.text))
                out.push(it.text + " (shortened)")
            else if (!turned && cutByClip(it))
                out.push(it.text + " (cut)")
            if (offWindow && !turned && it.width > 0 && !inside(it, root))
                out.push(it.text + " (off the window)")
        }
        for (var i = 0; i < it.children.length; ++i)
            walk(it.children[i], turned)
    }
    walk(item, false)
    return out
}

// Every pair of visible texts under the item drawn over each other, as "a / b".
function overlappingTexts(item) {
    var boxes = []
    function walk(it) {
        if (!it || !it.visible || it.opacity === 0)
            return
        if (typeof it.text === "string" && it.text !== "" && it.contentWidth !== undefined && it.width > 0) {
            var p = it.mapToItem(null, 0, 0)
            boxes.push({ text: it.text, x: p.x, y: p.y, w: Math.min(it.width, it.contentWidth),
                         h: Math.min(it.height, it.contentHeight) })
        }
        for (var i = 0; i < it.children.length; ++i)
            walk(it.children[i])
    }
    walk(item)
    var out = []
    for (var a = 0; a < boxes.length; ++a) {
        for (var b = a + 1; b < boxes.length; ++b) {
            var p = boxes[a], q = boxes[b]
            if (p.x < q.x + q.w - 0.5 && q.x < p.x + p.w - 0.5 && p.y < q.y + q.h - 0.5 && q.y < p.y + p.h - 0.5)
                out.push(p.text + " / " + q.text)
        }
    }
    return out
}
