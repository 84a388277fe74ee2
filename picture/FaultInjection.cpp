/*
 * Keeps one countdown per fault point in file-level state: Arm sets it, Fails counts passes down
 * and then fails on every pass, DisarmAll clears all points.
 */
#include "FaultInjection.h"

#ifdef GRISAILLE_FAULT_INJECTION

#include <array>
#include <cstddef>

namespace {

struct Point {
    bool armed { false };
    int passesLeft { 0 };
};

// One entry per FaultPoint value, indexed by its number.
std::array<Point, 2> s_points;

} // namespace

namespace FaultInjection {

void Arm(FaultPoint point, int passes)
{
    s_points[static_cast<size_t>(point)] = { true, passes };
}

void DisarmAll()
{
    s_points = {};
}

bool Fails(FaultPoint point)
{
    Point& p = s_points[static_cast<size_t>(point)];
    if (!p.armed)
        return false;
    if (p.passesLeft > 0) {
        --p.passesLeft;
        return false;
    }
    return true;
}

} // namespace FaultInjection

#endif
