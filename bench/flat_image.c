/* flat_image WIDTH HEIGHT SEED OUT: writes a 32-bit uncompressed TGA (BGRA,
   top-left origin) that looks like a logo or a user-interface picture: large
   flat areas (a transparent margin, a panel with a vertical gradient whose
   rows are each one colour), flat shapes with anti-aliased edges (discs,
   rings, rounded boxes, strokes like letters), one box with a horizontal
   gradient, and a soft glow. The seed picks the colours, sizes and places,
   so that measurements can be repeated on several such pictures rather than
   on one. Deterministic for a given WIDTH, HEIGHT and SEED. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint64_t state;
static uint64_t next(void)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}
static double uniform(double lo, double hi) { return lo + (hi - lo) * (double)(next() >> 11) / 9007199254740992.0; }

typedef struct { double b, g, r, a; } Colour; /* straight alpha, 0..1 */

static Colour random_colour(void)
{
    Colour c = {uniform(0, 1), uniform(0, 1), uniform(0, 1), 1};
    return c;
}

enum Kind { DISC, RING, BOX, STROKE, HGRADIENT_BOX, GLOW };

typedef struct {
    enum Kind kind;
    double x0, y0, x1, y1; /* centre (and second point or half sizes) */
    double r, w;          /* radius or corner radius, stroke width */
    Colour c, c2;
} Shape;

static double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

/* Signed distance from (x, y) to the shape's edge, negative inside. */
static double distance(const Shape *s, double x, double y)
{
    switch (s->kind) {
    case DISC:
    case GLOW:
        return hypot(x - s->x0, y - s->y0) - s->r;
    case RING:
        return fabs(hypot(x - s->x0, y - s->y0) - s->r) - s->w;
    case BOX:
    case HGRADIENT_BOX: {
        double qx = fabs(x - s->x0) - s->x1 + s->r, qy = fabs(y - s->y0) - s->y1 + s->r;
        double ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
        double in = qx > qy ? qx : qy;
        return hypot(ox, oy) + (in < 0 ? in : 0) - s->r;
    }
    case STROKE: {
        double dx = s->x1 - s->x0, dy = s->y1 - s->y0;
        double t = ((x - s->x0) * dx + (y - s->y0) * dy) / (dx * dx + dy * dy);
        t = clamp01(t);
        return hypot(x - s->x0 - t * dx, y - s->y0 - t * dy) - s->w / 2;
    }
    }
    return 1e9;
}

/* The shape's colour at (x, y), with its coverage of the pixel in alpha:
   one pixel of anti-aliasing across the edge, or a wide soft edge for the
   glow. */
static Colour paint(const Shape *s, double x, double y)
{
    double d = distance(s, x, y);
    Colour c = s->c;
    if (s->kind == GLOW) {
        c.a *= clamp01(-d / s->w) * 0.6;
        return c;
    }
    if (s->kind == HGRADIENT_BOX) {
        double t = clamp01((x - (s->x0 - s->x1)) / (2 * s->x1));
        c.b += (s->c2.b - c.b) * t;
        c.g += (s->c2.g - c.g) * t;
        c.r += (s->c2.r - c.r) * t;
    }
    c.a *= clamp01(0.5 - d);
    return c;
}

static Colour over(Colour top, Colour under)
{
    double a = top.a + under.a * (1 - top.a);
    Colour o = {0, 0, 0, a};
    if (a > 0) {
        o.b = (top.b * top.a + under.b * under.a * (1 - top.a)) / a;
        o.g = (top.g * top.a + under.g * under.a * (1 - top.a)) / a;
        o.r = (top.r * top.a + under.r * under.a * (1 - top.a)) / a;
    }
    return o;
}

static uint8_t byte_of(double v) { return (uint8_t)lround(clamp01(v) * 255); }

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: flat_image WIDTH HEIGHT SEED OUT\n");
        return 2;
    }
    const long w = atol(argv[1]), h = atol(argv[2]);
    if (w < 16 || h < 16 || w > 32767 || h > 32767) {
        fprintf(stderr, "flat_image: WIDTH and HEIGHT must be 16 to 32767\n");
        return 2;
    }
    state = 0x9E3779B97F4A7C15ull ^ ((uint64_t)strtoull(argv[3], NULL, 10) * 0xD1B54A32D192ED03ull);
    if (state == 0) state = 1;
    for (int i = 0; i < 8; i++) next();

    /* A panel with a vertical gradient inside a transparent margin. */
    const double margin = uniform(0.03, 0.1) * (double)(w < h ? w : h);
    const Colour top = random_colour(), bottom = random_colour();

    enum { kMaxShapes = 64 };
    Shape shapes[kMaxShapes];
    int n = 0;
    const double size = (double)(w < h ? w : h);
    shapes[n++] = (Shape){GLOW, uniform(0.3, 0.7) * w, uniform(0.3, 0.7) * h, 0, 0, uniform(0.15, 0.3) * size,
                          uniform(0.05, 0.1) * size, random_colour(), {0, 0, 0, 0}};
    shapes[n++] = (Shape){HGRADIENT_BOX, uniform(0.3, 0.7) * w, uniform(0.6, 0.8) * h, uniform(0.2, 0.35) * w,
                          uniform(0.04, 0.08) * h, uniform(4, 20), 0, random_colour(), random_colour()};
    const int discs = 3 + (int)(next() % 4);
    for (int i = 0; i < discs; i++) {
        enum Kind k = (next() & 1) ? DISC : RING;
        shapes[n++] = (Shape){k, uniform(0.15, 0.85) * w, uniform(0.15, 0.85) * h, 0, 0, uniform(0.04, 0.15) * size,
                              uniform(2, 10), random_colour(), {0, 0, 0, 0}};
    }
    const int boxes = 2 + (int)(next() % 3);
    for (int i = 0; i < boxes; i++) {
        shapes[n++] = (Shape){BOX, uniform(0.2, 0.8) * w, uniform(0.2, 0.8) * h, uniform(0.05, 0.2) * w,
                              uniform(0.05, 0.2) * h, uniform(0, 24), 0, random_colour(), {0, 0, 0, 0}};
    }
    /* A word mark: a row of letters, each two to four strokes. */
    const double lx = uniform(0.1, 0.3) * w, ly = uniform(0.1, 0.3) * h, lh = uniform(0.05, 0.09) * size;
    const Colour ink = random_colour();
    for (int letter = 0; letter < 8 && n + 4 <= kMaxShapes; letter++) {
        const double x = lx + letter * lh * 0.8;
        const int strokes = 2 + (int)(next() % 3);
        for (int s = 0; s < strokes; s++) {
            shapes[n++] = (Shape){STROKE, x + uniform(0, 0.6) * lh, ly + uniform(0, 1) * lh, x + uniform(0, 0.6) * lh,
                                  ly + uniform(0, 1) * lh, 0, uniform(2, 5), ink, {0, 0, 0, 0}};
        }
    }

    const size_t bytes = 18 + (size_t)w * (size_t)h * 4;
    uint8_t *img = calloc(bytes, 1);
    if (!img) return 2;
    img[2] = 2; /* uncompressed true colour */
    img[12] = (uint8_t)(w & 0xFF);
    img[13] = (uint8_t)(w >> 8);
    img[14] = (uint8_t)(h & 0xFF);
    img[15] = (uint8_t)(h >> 8);
    img[16] = 32;
    img[17] = 0x28; /* 8 alpha bits, top-left origin */
    for (long y = 0; y < h; y++) {
        const double t = (double)y / (double)(h - 1);
        const Colour row = {top.b + (bottom.b - top.b) * t, top.g + (bottom.g - top.g) * t,
                            top.r + (bottom.r - top.r) * t, 1};
        for (long x = 0; x < w; x++) {
            const double px = (double)x + 0.5, py = (double)y + 0.5;
            Colour c = {0, 0, 0, 0};
            /* The panel's rounded corner is anti-aliased like the shapes. */
            const Shape panel = {BOX, w / 2.0, h / 2.0, w / 2.0 - margin, h / 2.0 - margin, 16, 0, row, {0, 0, 0, 0}};
            c = over(paint(&panel, px, py), c);
            for (int i = 0; i < n; i++) {
                /* Cheap rejection: most pixels are far from most shapes. */
                const Shape *s = &shapes[i];
                if (s->kind != STROKE) {
                    const double reach = (s->kind == BOX || s->kind == HGRADIENT_BOX)
                                             ? (s->x1 > s->y1 ? s->x1 : s->y1) * 1.5 + 2
                                             : s->r + s->w + 2;
                    if (fabs(px - s->x0) > reach || fabs(py - s->y0) > reach) continue;
                }
                const Colour p = paint(s, px, py);
                if (p.a > 0) c = over(p, c);
            }
            uint8_t *o = img + 18 + ((size_t)y * (size_t)w + (size_t)x) * 4;
            if (c.a <= 0) continue; /* transparent: all four bytes zero */
            o[0] = byte_of(c.b);
            o[1] = byte_of(c.g);
            o[2] = byte_of(c.r);
            o[3] = byte_of(c.a);
        }
    }
    FILE *f = fopen(argv[4], "wb");
    if (!f || fwrite(img, 1, bytes, f) != bytes || fclose(f) != 0) {
        fprintf(stderr, "flat_image: cannot write %s\n", argv[4]);
        return 2;
    }
    free(img);
    return 0;
}
