import type { ComponentType, ReactNode } from "react";

// Application-wide providers of other areas, outermost first, mounted inside the appearance
// settings and around the router: the older single sign-in, then the credential sets.
// Each area adds its line here, for example `AwsAuthProvider, AwsSharedCredentialsProvider`.
export const appProviders: ComponentType<{ children: ReactNode }>[] = [];

// Elements mounted once beside the toast host, such as the secure-storage notices.
export const appNotices: ComponentType[] = [];
