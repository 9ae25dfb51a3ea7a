import "./app/startEarly";
import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/jetbrains-mono/400.css";
import "@fontsource/jetbrains-mono/500.css";
import "./index.css";

// The first queries are on their way (startEarly). The rest of the app is evaluated once the start frame in
// the page's markup could be painted: after the next animation frame, or 100 ms at the latest when no frame
// comes (a window not shown yet).
let booted = false;
const boot = () => {
  if (booted) return;
  booted = true;
  void import("./app/boot");
};
requestAnimationFrame(() => setTimeout(boot, 0));
setTimeout(boot, 100);
