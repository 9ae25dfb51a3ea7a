// The application icon, drawn once in icons/icon.svg and shared with the shell.
import appLogo from "../../../icons/icon.svg";

export { appLogo };
