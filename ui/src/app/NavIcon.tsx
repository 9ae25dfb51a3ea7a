import type { ReactNode } from "react";

/** Outline of an eight-toothed cog centred in the 16 by 16 box. */
function cogPath(): string {
  const points: string[] = [];
  const polar = (radius: number, degrees: number) => {
    const angle = (degrees * Math.PI) / 180;
    return `${(8 + radius * Math.cos(angle)).toFixed(2)} ${(8 + radius * Math.sin(angle)).toFixed(2)}`;
  };
  for (let tooth = 0; tooth < 8; tooth += 1) {
    const centre = tooth * 45;
    points.push(polar(4.6, centre - 15), polar(6.4, centre - 8), polar(6.4, centre + 8), polar(4.6, centre + 15));
  }
  return `M${points.join("L")}Z`;
}

const drawings: Record<string, ReactNode> = {
  grid: (
    <>
      <rect x="2" y="2" width="5" height="5" rx="1.25" />
      <rect x="9" y="2" width="5" height="5" rx="1.25" />
      <rect x="2" y="9" width="5" height="5" rx="1.25" />
      <rect x="9" y="9" width="5" height="5" rx="1.25" />
    </>
  ),
  chat: <path d="M3 3.75A1.75 1.75 0 0 1 4.75 2h6.5A1.75 1.75 0 0 1 13 3.75v5.5A1.75 1.75 0 0 1 11.25 11H7.5l-3 2.5V11.1A1.75 1.75 0 0 1 3 9.25z" />,
  box: (
    <>
      <path d="M8 1.75l5.5 3v6.5L8 14.25l-5.5-3v-6.5z" />
      <path d="M2.5 4.75L8 7.75l5.5-3M8 7.75v6.5" />
    </>
  ),
  mcp: (
    <>
      <circle cx="8" cy="5" r="2.75" />
      <path d="M8 7.75v4.5M4.5 14h7M5.25 12.25h5.5" />
    </>
  ),
  server: (
    <>
      <rect x="2.25" y="2.25" width="11.5" height="4.75" rx="1.25" />
      <rect x="2.25" y="9" width="11.5" height="4.75" rx="1.25" />
      <path d="M5 4.6h.01M5 11.35h.01M8 4.6h3M8 11.35h3" />
    </>
  ),
  console: (
    <>
      <rect x="1.75" y="2.5" width="12.5" height="11" rx="1.5" />
      <path d="M4.5 6.25L6.5 8l-2 1.75M8 10.25h3.5" />
    </>
  ),
  analytics: <path d="M3.25 13.5v-4M6.5 13.5V6.5M9.75 13.5v-5M13 13.5V3" />,
  profiles: (
    <>
      <circle cx="8" cy="5.25" r="2.75" />
      <path d="M2.75 14c.75-2.75 2.9-4.25 5.25-4.25s4.5 1.5 5.25 4.25" />
    </>
  ),
  multimodel: (
    <>
      <rect x="5.75" y="1.75" width="4.5" height="4.5" rx="1" />
      <rect x="1.5" y="9.75" width="4.5" height="4.5" rx="1" />
      <rect x="10" y="9.75" width="4.5" height="4.5" rx="1" />
      <path d="M8 6.25V8M3.75 9.75V8h8.5v1.75" />
    </>
  ),
  gateway: (
    <>
      <rect x="5" y="3.5" width="6" height="9" rx="1.25" />
      <path d="M1.5 6.25H5M1.5 9.75H5M11 6.25h3.5M11 9.75h3.5" />
    </>
  ),
  rag: (
    <>
      <path d="M4 1.75h5.25l2.75 2.75v9.75H4z" />
      <path d="M9 1.75V4.75h3M6 8h4M6 10.5h4" />
    </>
  ),
  prompts: <path d="M10.25 2.25l2.5 2.5-6.5 6.5H3.75v-2.5zM2.25 14h11.5" />,
  settings: (
    <>
      <path d={cogPath()} />
      <circle cx="8" cy="8" r="2" />
    </>
  ),
};

/** A 16 by 16 line icon in the current text colour; an unknown name draws a dot. */
export function NavIcon({ name, className = "" }: { name: string; className?: string }) {
  const drawing = drawings[name];
  if (!drawing) {
    return (
      <span aria-hidden="true" className={`inline-flex h-4 w-4 items-center justify-center text-[10px] leading-none ${className}`}>
        ●
      </span>
    );
  }
  return (
    <svg
      aria-hidden="true"
      width="16"
      height="16"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      className={`shrink-0 ${className}`}
    >
      {drawing}
    </svg>
  );
}
