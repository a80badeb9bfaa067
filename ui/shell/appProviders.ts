import type { ComponentType, ReactNode } from "react";
import { AwsAuthProvider } from "../aws/credentials/AwsAuthProvider";
import { AwsSharedCredentialsProvider } from "../aws/credentials/AwsSharedCredentialsProvider";
import { SecureStoreNotices } from "../lib/SecureStoreNotices";

// Application-wide providers of other areas, outermost first, mounted inside the appearance
// settings and around the router: the older single sign-in, then the credential sets.
export const appProviders: ComponentType<{ children: ReactNode }>[] = [
  AwsAuthProvider,
  AwsSharedCredentialsProvider,
];

// Elements mounted once beside the toast host, inside the providers above.
export const appNotices: ComponentType[] = [SecureStoreNotices];
