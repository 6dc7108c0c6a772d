"""The phone simulator's picture in the application tests: four bars at 75% (red, green, blue, grey, left
to right) in a 16:9 picture, scaled with its aspect kept and letterboxed in taller sizes."""

TOLERANCE = 12
BARS = [(191, 0, 0), (0, 191, 0), (0, 0, 191), (191, 191, 191)]
BLACK = (0, 0, 0)


def letterbox_rows(width, height):
    """Rows of black above (and below) the picture at this size."""
    return (height - min(height, width * 9 // 16)) // 2


def near(got, want):
    return all(abs(g - w) <= TOLERANCE for g, w in zip(got, want))
