#pragma once

// Points where a test can make the system refuse what it would normally
// give: pixel memory, or a device context for a drawing surface. They exist
// only in the library's test build (GRISAILLE_FAULT_INJECTION); elsewhere
// every point is the constant false.
enum class FaultPoint { PixelMemory, DeviceContext };

#ifdef GRISAILLE_FAULT_INJECTION

namespace FaultInjection {

// The point fails once it has been passed `passes` more times, and then on
// every pass until disarmed.
void Arm(FaultPoint point, int passes = 0);
void DisarmAll();
bool Fails(FaultPoint point);

} // namespace FaultInjection

#define GRISAILLE_FAULT(point) FaultInjection::Fails(FaultPoint::point)

#else

#define GRISAILLE_FAULT(point) false

#endif
