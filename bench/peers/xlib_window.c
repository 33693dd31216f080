/* The bare Xlib peer of bench/startup.py: opens the default display, maps a 640x480 window,
   waits for its first Expose, destroys the window and closes the display. */
#include <X11/Xlib.h>
#include <stdio.h>

int main(void)
{
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fputs("cannot open the display\n", stderr);
        return 1;
    }
    int screen = DefaultScreen(d);
    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 640, 480, 0, BlackPixel(d, screen),
                                   BlackPixel(d, screen));
    XSelectInput(d, w, ExposureMask);
    XMapWindow(d, w);
    XEvent ev;
    do
        XNextEvent(d, &ev);
    while (ev.type != Expose);
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return 0;
}
