// The wizard's welcome picture: the application icon at 128 by 128 pixels.
import wizardLogo from "../../../../icons/128x128.png";

export { wizardLogo };
