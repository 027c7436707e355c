/* The library's share of the tool's start-up: a C program that prints the
 * serial number through libapdesc on the simulated AP, and nothing else. */
#include <stdio.h>

#include "apdesc.h"

int main(void)
{
    char serial[64];
    if (get_ap_serial_num(serial, sizeof serial) != 0)
        return 1;
    return puts(serial) < 0;
}
