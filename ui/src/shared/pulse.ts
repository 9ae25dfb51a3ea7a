/**
 * The breathing of status lights. A CSS animation would make the web view lay out and paint the page again
 * for every frame as long as a light shows, which on the dashboard is all day; here one timer for every
 * pulsing light steps their opacity a few times a second, and stops when the last one goes.
 */
export const PULSE_OPACITIES = [1, 0.75, 0.5, 0.75] as const;
export const PULSE_STEP_MS = 500;

const lights = new Set<HTMLElement>();
let timer: ReturnType<typeof setInterval> | undefined;
let phase = 0;

function step() {
  phase = (phase + 1) % PULSE_OPACITIES.length;
  const opacity = String(PULSE_OPACITIES[phase]);
  for (const light of lights) light.style.opacity = opacity;
}

/** Makes `element` pulse with the others until the returned function is called. */
export function pulseLight(element: HTMLElement): () => void {
  lights.add(element);
  element.style.opacity = String(PULSE_OPACITIES[phase]);
  if (timer === undefined) timer = setInterval(step, PULSE_STEP_MS);
  return () => {
    lights.delete(element);
    element.style.opacity = "";
    if (lights.size === 0 && timer !== undefined) {
      clearInterval(timer);
      timer = undefined;
      phase = 0;
    }
  };
}
